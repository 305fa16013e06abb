#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/io.h"
#include "res/pack/compression_threads.h"

namespace res::pack {

// A counting writer between the ZIP writer and the output: `count` is the
// number of body bytes that went through it, later the pack's trailer.
class zip_observer final : public core::IWriter {
 public:
  explicit zip_observer(core::IWriter& out) : writer(out) {}

  // Passes the bytes on, counts what `writer` took (also when it reports an
  // error) and returns exactly what it returned.
  core::IoResult Write(core::ByteView data) override {
    core::IoResult result = writer.Write(data);
    count += static_cast<std::int64_t>(result.count);
    return result;
  }

  core::IWriter& writer;
  std::int64_t count = 0;
};

// Decides from a file's relative name whether it goes into the pack.
using Accept = std::function<bool(const std::string& relative_name)>;

// Writes a pack of the tree at `root` to `w`: the frame, then one Deflate
// entry per regular file that `accept` takes (every file when it is empty),
// in walk order, then the trailer. ".DS_Store" files are never packed.
//
// The walk, `accept` and all reading and writing happen on the calling
// thread, in walk order; only the compression of entry data runs on
// `threads` worker threads (CompressionThreads() unless the caller says
// otherwise), or on the calling thread too when `threads` is one. The
// pack's bytes do not depend on the thread count.
//
// On failure returns the error: an output write, a walk error, or a source
// file that cannot be opened or read. The trailer is then not written, so
// the output is never taken for a complete pack.
core::Error Pack(std::string_view root, core::IWriter& w, const Accept& accept,
                 unsigned threads = CompressionThreads());

}  // namespace res::pack
