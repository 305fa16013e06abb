#pragma once

#include <string>

#include "core/error.h"
#include "core/io.h"
#include "core/platform/os.h"

namespace core {

// New content for the file at a path, written into a temporary file beside
// it and put in its place only by Commit, so that an earlier file stays
// untouched until the new one is complete and on stable storage. Dropping
// an uncommitted replacement removes the temporary file. Errors name the
// path, never the temporary file.
class Replacement {
 public:
  // Makes the parent directories and creates the temporary file. Fails
  // when `path` names a directory.
  static Result<Replacement> Begin(std::string path);

  Replacement() = default;
  ~Replacement();
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The temporary file, open for writing.
  os::File& file() { return file_; }
  const std::string& path() const { return path_; }

  // Flushes the temporary file to stable storage, closes it and renames it
  // over the path. On failure the temporary file is removed.
  Error Commit();

  // Closes the temporary file and renames it over the path without waiting
  // for stable storage, for callers that flush the whole file system
  // afterwards (os::SyncFileSystemOf). On failure the temporary file is
  // removed.
  Error Install();

 private:
  Replacement(std::string path, std::string temporary, os::File file)
      : path_(std::move(path)), temporary_(std::move(temporary)), file_(std::move(file)) {}

  // Closes the temporary file and renames it over the path, flushing first
  // when `durability` asks for it.
  Error Finish(os::Durability durability);

  // Closes and removes the temporary file, if there still is one.
  void Discard();

  std::string path_;
  std::string temporary_;  // empty once committed or discarded
  os::File file_;
};

}  // namespace core
