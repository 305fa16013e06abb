#include "core/fs/source_file.h"

#include <utility>

namespace vorna::core {
namespace {

core::Error Shrank(const std::string& path) {
  return core::Error::Os("read", path, "file shrank while it was read");
}

}  // namespace

core::Result<SourceFile> SourceFile::Open(const std::string& path, std::uint64_t offset) {
  auto [opened, open_error] = core::os::File::OpenRegular(path);
  if (open_error) return {{}, std::move(open_error)};
  core::os::File& file = opened.file;
  const auto size = static_cast<std::uint64_t>(opened.info.size);
  if (size < offset) return {{}, Shrank(path)};
  if (offset > 0) {
    if (auto [at, seek_error] = file.Seek(static_cast<std::int64_t>(offset), core::Whence::begin);
        seek_error) {
      return {{}, std::move(seek_error)};
    }
  }
  return {SourceFile(std::move(file), path, size, offset), {}};
}

core::IoResult SourceFile::Read(core::MutableByteView buffer) {
  core::IoResult result = file_.Read(buffer);
  delivered_ += result.count;
  if (result.error.is_eof() && delivered_ < size_at_open_) result.error = Shrank(path_);
  return result;
}

}  // namespace vorna::core