#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "core/io/streams.h"
#include "core/platform/os.h"

namespace vorna::core {

// New content for the file at a path, written into a file that has no name
// there yet (os::PendingFile) and put in its place only by Name, Commit or
// Install, so that an earlier file stays untouched until the new one is
// complete. Dropping a replacement that is not in place removes the new
// file. Errors name the path, never a temporary file.
class Replacement {
 public:
  // Makes the parent directories and creates the new file. Fails when
  // `path` names a directory.
  static Result<Replacement> Begin(std::string path);

  // Creates the new file that is to replace `name`, one element, in the
  // open directory `parent`; `path` names it in errors. Whether a
  // directory stands at `name` is found out only should the file fail to
  // take its name there (os::PendingFile::Name): looking a name up first
  // would cost a query for every file.
  static Result<Replacement> BeginIn(std::shared_ptr<const os::Directory> parent,
                                     std::string name, std::string path);

  Replacement() = default;

  // The new file, open for writing.
  os::File& file() { return pending_.file(); }
  const std::string& path() const { return pending_.path(); }
  // The directory that holds the file.
  const std::shared_ptr<const os::Directory>& directory() const { return pending_.parent(); }
  // Whether the new file has a temporary name until it is in place.
  bool has_temporary_name() const { return pending_.has_temporary_name(); }

  // Says the new file's content is complete, so that its data can reach
  // stable storage ahead of its name (os::PendingFile::Complete); nothing
  // more is written to it.
  Error Complete() { return pending_.Complete(); }

  // Puts the new file in place of the path now and keeps it open, so that
  // Commit or Install only finishes it. On failure the new file is removed.
  Error Name();

  // Puts the new file in place unless Name did, its data on stable storage
  // first, makes its name durable too, and closes it. On a failure before
  // it is in place the new file is removed.
  Error Commit();

  // Puts the new file in place unless Name did, its data on stable storage
  // first, and closes it; its name is made durable by a later flush that
  // covers it (os::Directory::SyncFileSystem, or on NTFS the flush of a file
  // named after it). On a failure before it is in place the new file is
  // removed.
  Error Install();

 private:
  explicit Replacement(os::PendingFile pending) : pending_(std::move(pending)) {}

  os::PendingFile pending_;
};

}  // namespace vorna::core