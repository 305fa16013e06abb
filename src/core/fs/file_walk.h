#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/platform/file_info.h"

namespace vorna::core {

// Called once for every entry a walk meets: its reported name, its status
// (null when the status could not be taken) and the error met for it (empty
// when there is none). Returning an error ends the walk with that error;
// returning SkipDir() skips a directory's contents instead (see file_walk).
using Visitor = std::function<Error(const std::string& name, const FileInfo* info,
                                    const Error& error)>;

// The visitor's way to say "do not descend": returned for a directory it
// skips that directory's contents; returned for any other entry it skips the
// rest of the directory that holds the entry. Never ends a walk as an error.
// It is told apart by its tag (Error::is), so an error of the visitor's own
// that reads "skip this directory" ends the walk like any other.
const Error& SkipDir();
bool IsSkipDir(const Error& error);

// Walks the tree at `root` (a directory or a single file) depth-first,
// reporting a directory before its contents and siblings in ascending byte
// order of their names. Statuses are taken without following links; the
// status of every entry below `root` carries the entry's identity, from the
// status itself or from the directory listing.
//
// Every reported name is `prefix` followed by the entry's path below `root`,
// joined by one "\"; callers pass `root` itself as `prefix`, so names begin
// with the root text exactly as given, even when that text is not in clean
// form (".\res", "res\\sub"). A root ending in "\" gives "res\img\a.png".
//
// A link to a directory is not reported as a link: its target is walked
// through the link's own path and reported under the link's own name, so
// that errors met there name paths through the link too. A link to a
// directory already being walked (a cycle) is not entered and is reported
// once as the link. Any other link, one whose target does not exist
// included, is reported once with the link's own status. A root that is a
// link stands for its target, which must exist.
//
// A directory that cannot be read is reported with the read error and not
// descended into; an entry whose status cannot be taken, or whose name holds
// a "\" and cannot be represented, is reported with a null status and the
// error; a link that cannot be followed for another reason than a missing
// target (a loop of links, a directory it may not search) is reported with
// its own status and the error, which names the link. The visitor decides
// whether the walk goes on.
//
// Returns the error that ended the walk, or an empty error.
Error file_walk(std::string_view root, std::string_view prefix, const Visitor& visit);

}  // namespace vorna::core