#include "core/fs/durable_batch.h"

#include "core/platform/os.h"
#include "core/threads/thread_counts.h"
#include "core/threads/worker_threads.h"

namespace vorna::core {
namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "\\" : path.substr(0, cut);
}

}  // namespace

DurableBatch::DurableBatch() {
  if (!os::CanSyncFileSystems()) {
    queue_.emplace(ThreadsToStart(FlushThreads()), kMaxPendingFlushes);
  }
}

Error DurableBatch::Add(Replacement replacement) {
  if (first_error_) return first_error_;
  if (queue_) return first_error_ = queue_->Submit(std::move(replacement));
  if (Error e = RecordFileSystemOf(replacement)) return first_error_ = e;
  return first_error_ = replacement.Install();
}

Error DurableBatch::RecordFileSystemOf(const Replacement& replacement) {
  const std::shared_ptr<const os::Directory>& directory = replacement.directory();
  if (directory == last_directory_) return {};
  std::string path = DirectoryOf(replacement.path());
  auto [id, error] = directory->Identity(path);
  if (error) return error;
  volumes_.try_emplace(id.volume, Volume{directory, std::move(path)});
  last_directory_ = directory;
  return {};
}

Error DurableBatch::Finish() {
  if (queue_) {
    Error error = queue_->Finish();
    return first_error_ ? first_error_ : error;
  }
  // Names and data of everything installed so far, failures included, are
  // flushed: a half-done run still leaves what it wrote intact.
  for (const auto& [id, volume] : volumes_) {
    if (Error e = volume.directory->SyncFileSystem(volume.path); e && !first_error_) {
      first_error_ = e;
    }
  }
  volumes_.clear();
  return first_error_;
}

}  // namespace vorna::core