/*
 * Creates a pending file in two steps, parent directories first, then the directory check and
 * creation that both Begin overloads share; Commit and Install differ only in the durability they
 * request.
 */
#include "core/replacement.h"

#include <utility>

#include "core/sfile.h"

namespace core {

Result<Replacement> Replacement::Begin(std::string path) {
  if (Error e = mkdir(path)) return {{}, std::move(e)};
  return BeginInParent(std::move(path));
}

Result<Replacement> Replacement::Begin(std::string path, DirectoryCache& directories) {
  if (Error e = directories.MakeParentOf(path)) return {{}, std::move(e)};
  return BeginInParent(std::move(path));
}

Result<Replacement> Replacement::BeginInParent(std::string path) {
  // A Stat error, as for a path that does not exist yet, does not stop the replacement. Stat
  // follows links, so a link to a directory is refused too.
  if (auto [info, error] = os::Stat(path); !error && info.is_directory()) {
    return {{}, os::IsDirectoryError("open", path)};
  }
  auto [pending, error] = os::PendingFile::Create(std::move(path));
  if (error) return {{}, std::move(error)};
  return {Replacement(std::move(pending)), {}};
}

Error Replacement::Commit() { return pending_.Install(os::Durability::now); }

Error Replacement::Install() { return pending_.Install(os::Durability::deferred); }

}  // namespace core
