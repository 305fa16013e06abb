#include "res/pack/source_file.h"

#include <utility>

namespace res::pack {

core::Result<SourceFile> SourceFile::Open(const std::string& path) {
  auto [file, open_error] = core::os::File::OpenRead(path);
  if (open_error) return {{}, std::move(open_error)};
  auto [info, stat_error] = file.Stat();
  if (stat_error) return {{}, std::move(stat_error)};
  return {SourceFile(std::move(file), path, static_cast<std::uint64_t>(info.size)), {}};
}

core::IoResult SourceFile::Read(core::MutableByteView buffer) {
  core::IoResult result = file_.Read(buffer);
  delivered_ += result.count;
  if (result.error.is_eof() && delivered_ < size_at_open_) {
    result.error = core::Error::Os("read", path_, "file shrank while it was read");
  }
  return result;
}

}  // namespace res::pack
