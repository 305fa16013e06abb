#pragma once

// A file of the tree being read into its entry.

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/io/streams.h"
#include "core/platform/os.h"

namespace vorna::core {

// Reads a source file front to back. A file that ends before the size it
// had when it was opened has shrunk while it was read: its entry would hold
// neither its old content nor its new one, so the read that meets its end
// reports "read PATH: file shrank while it was read" instead of the end. A
// file that grows is read to its new end.
class SourceFile final : public core::IReader {
 public:
  // Opens `path` for reading from `offset` on and takes its size. On
  // failure returns the open, status or seek error; what is no regular
  // file is refused ("open PATH: not a regular file", never waited on),
  // and a file shorter than `offset` has shrunk.
  static core::Result<SourceFile> Open(const std::string& path, std::uint64_t offset = 0);

  SourceFile() = default;

  core::IoResult Read(core::MutableByteView buffer) override;

 private:
  SourceFile(core::os::File file, std::string path, std::uint64_t size_at_open,
             std::uint64_t offset)
      : file_(std::move(file)),
        path_(std::move(path)),
        size_at_open_(size_at_open),
        delivered_(offset) {}

  core::os::File file_;
  std::string path_;
  std::uint64_t size_at_open_ = 0;
  std::uint64_t delivered_ = 0;
};

}  // namespace vorna::core