#include "core/fs/durable_batch.h"

#include <utility>

#include "core/platform/os.h"

namespace vorna::core {
namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return ".";
  // "\a" gives "\" rather than an empty path, and "d\a" gives "d".
  return cut == 0 ? "\\" : path.substr(0, cut);
}

}  // namespace

Error DurableBatch::Add(Replacement replacement) {
  if (first_error_) return first_error_;
  auto [volume, error] = VolumeOf(replacement);
  if (error) return first_error_ = error;
  return first_error_ = Place(*volume, std::move(replacement));
}

// Which flush gives which guarantee:
// - the data: flushed before the name is given (os::PendingFile), so that
//   no name on stable storage ever leads to data that is not;
// - the names: SyncFileSystem in Finish where it exists; else, on NTFS,
//   the flush in Finish of the file named last, which commits the
//   volume's log through every rename before it; elsewhere the flush of
//   each file right after its rename (Commit).
Error DurableBatch::Place(Volume& volume, Replacement replacement) {
  if (os::CanSyncFileSystems()) return replacement.Install();
  if (!volume.later_flush_covers_names) return replacement.Commit();
  // The file named last before this one closes first: this one may take
  // its name, and an open file is not replaced everywhere. Its name is
  // made durable by the flush of a file named after it.
  if (volume.named_last) {
    Error closed = volume.named_last->Install();
    volume.named_last.reset();
    if (closed) return closed;
  }
  if (Error e = replacement.Name()) return e;
  volume.named_last = std::move(replacement);
  return {};
}

Result<DurableBatch::Volume*> DurableBatch::VolumeOf(const Replacement& replacement) {
  const std::shared_ptr<const os::Directory>& directory = replacement.directory();
  if (directory == last_directory_) return {last_volume_, {}};
  std::string path = DirectoryOf(replacement.path());
  auto [volume, error] = directory->Volume(path);
  if (error) return {nullptr, std::move(error)};
  auto [at, added] = volumes_.try_emplace(volume);
  if (added) {
    at->second.directory = directory;
    at->second.path = std::move(path);
    at->second.later_flush_covers_names = directory->LaterFlushCoversNames();
  }
  last_directory_ = directory;
  last_volume_ = &at->second;
  return {last_volume_, {}};
}

Error DurableBatch::Finish() {
  // Names and data of everything put in place so far, failures included,
  // are flushed: a half-done run still leaves what it wrote intact.
  for (auto& [id, volume] : volumes_) {
    Error error;
    if (os::CanSyncFileSystems()) {
      error = volume.directory->SyncFileSystem(volume.path);
    } else if (volume.named_last) {
      error = volume.named_last->Commit();
      volume.named_last.reset();
    }
    if (error && !first_error_) first_error_ = std::move(error);
  }
  volumes_.clear();
  last_directory_.reset();
  last_volume_ = nullptr;
  return first_error_;
}

}  // namespace vorna::core
