#include "core/fs/replacement.h"

#include <utility>

namespace vorna::core {

Result<Replacement> Replacement::Begin(std::string path) {
  if (Error e = os::MakeParentDirectories(path)) return {{}, std::move(e)};
  // A failed Stat is passed over, since a path with nothing there yet is an ordinary case.
  if (auto [info, error] = os::Stat(path); !error && info.is_directory()) {
    return {{}, os::IsDirectoryError("open", path)};
  }
  auto [pending, error] = os::PendingFile::Create(std::move(path));
  if (error) return {{}, std::move(error)};
  return {Replacement(std::move(pending)), {}};
}

Result<Replacement> Replacement::BeginIn(std::shared_ptr<const os::Directory> parent,
                                         std::string name, std::string path) {
  auto [pending, error] = os::PendingFile::CreateIn(std::move(parent), std::move(name),
                                                    std::move(path));
  if (error) return {{}, std::move(error)};
  return {Replacement(std::move(pending)), {}};
}

Error Replacement::Name() { return pending_.Name(); }

Error Replacement::Commit() { return pending_.Install(os::Durability::now); }

Error Replacement::Install() { return pending_.Install(os::Durability::deferred); }

}  // namespace vorna::core