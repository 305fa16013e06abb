#pragma once

#include <string>

#include "core/directory_cache.h"
#include "core/error.h"
#include "core/io.h"
#include "core/platform/os.h"

namespace core {

// New content for the file at a path, written into a file that has no name
// there yet (os::PendingFile) and put in its place only by Commit or
// Install, so that an earlier file stays untouched until the new one is
// complete. Dropping an uncommitted replacement removes the new file. Errors
// name the path, never a temporary file.
class Replacement {
 public:
  // Makes the parent directories and creates the new file. Fails when
  // `path` names a directory.
  static Result<Replacement> Begin(std::string path);

  // The same, with the parent directories made through `directories`,
  // which skips those it made or found before.
  static Result<Replacement> Begin(std::string path, DirectoryCache& directories);

  Replacement() = default;

  // The new file, open for writing.
  os::File& file() { return pending_.file(); }
  const std::string& path() const { return pending_.path(); }

  // Flushes the new file to stable storage, closes it and puts it in place
  // of the path. On failure the new file is removed.
  Error Commit();

  // Closes the new file and puts it in place without waiting for stable
  // storage, for callers that flush the whole file system afterwards
  // (os::SyncFileSystemOf). On failure the new file is removed.
  Error Install();

 private:
  explicit Replacement(os::PendingFile pending) : pending_(std::move(pending)) {}

  // Begin once the parent directories exist.
  static Result<Replacement> BeginInParent(std::string path);

  os::PendingFile pending_;
};

}  // namespace core
