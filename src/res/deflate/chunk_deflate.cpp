#include "res/deflate/chunk_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/error.h"
#include "core/threads/condition_variable.h"
#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"
#include "res/deflate/deflate_stream.h"

namespace vorna::res::deflate {
namespace {

// zlib counts in uInt, 32 bits even where size_t is 64.
constexpr std::size_t kMaxSlice = std::numeric_limits<uInt>::max();

// Output room added whenever deflate has filled what it was given.
constexpr std::size_t kOutputGrowth = 64 * 1024;

// deflateBound covers a stream ended with its final block; a sync flush
// ends with an empty stored block instead, a few bytes more. A flush that
// meets a full output buffer repeats its marker, so room stays above that.
constexpr std::size_t kFlushRoom = 16;

// z_off_t is 32 bits where long is; lengths are shifted in in steps that
// fit it on every target.
constexpr std::uint64_t kCombineStep = std::uint64_t{1} << 30;

// The most deflate streams in use at once. Each holds several hundred KiB,
// so this bounds their memory whatever the number of threads, and with it
// the number of pieces compressed at the same time.
constexpr std::size_t kMaxStreams = 32;

// Deflate streams shared by every thread. A piece takes one for as long as
// it is being compressed and gives it back, so there are only as many as
// pieces were ever compressed at once. Setting one up allocates and clears
// its memory, so they are kept for the next piece rather than made anew.
class StreamPool {
 public:
  // Waits while kMaxStreams are in use.
  DeflateStream Take() EXCLUDES(mutex_) {
    core::MutexLock lock(mutex_);
    while (idle_.empty() && made_ >= kMaxStreams) given_back_.Wait(lock);
    if (!idle_.empty()) {
      DeflateStream stream = std::move(idle_.back());
      idle_.pop_back();
      return stream;
    }
    ++made_;
    lock.Unlock();
    try {
      return OpenDeflateStream();
    } catch (...) {
      lock.Lock();
      --made_;
      given_back_.NotifyOne();
      throw;
    }
  }

  void Give(DeflateStream stream) EXCLUDES(mutex_) {
    {
      const core::MutexLock lock(mutex_);
      idle_.push_back(std::move(stream));
    }
    given_back_.NotifyOne();
  }

 private:
  core::Mutex mutex_;
  core::ConditionVariable given_back_;
  std::vector<DeflateStream> idle_ GUARDED_BY(mutex_);
  std::size_t made_ GUARDED_BY(mutex_) = 0;
};

StreamPool& Streams() {
  static StreamPool pool;
  return pool;
}

// A stream of the pool for the lifetime of this value.
class StreamLease {
 public:
  StreamLease() : stream_(Streams().Take()) {}
  ~StreamLease() { Streams().Give(std::move(stream_)); }
  StreamLease(const StreamLease&) = delete;
  StreamLease& operator=(const StreamLease&) = delete;

  z_stream* get() const { return stream_.get(); }

 private:
  DeflateStream stream_;
};

// Runs deflate over the input the stream holds until it has taken all of
// it and, for a flush, until the flush is complete, growing `out` as needed.
// `used` is the number of bytes of `out` already filled.
void Run(z_stream& stream, int flush, std::vector<std::uint8_t>& out, std::size_t& used) {
  for (;;) {
    if (out.size() - used < kFlushRoom) {
      out.resize(out.size() + std::max(kOutputGrowth, out.size() / 2));
    }
    const std::size_t room = std::min(out.size() - used, kMaxSlice);
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<uInt>(room);
    const int code = ::deflate(&stream, flush);
    used += room - stream.avail_out;
    if (code == Z_STREAM_ERROR) ZlibBroken("deflate", code);
    if (code == Z_STREAM_END) return;
    // Output room left over means deflate has done all it can with this
    // input: it needs more input, or the sync flush is complete.
    if (stream.avail_out != 0 && stream.avail_in == 0 && flush != Z_FINISH) return;
  }
}

}  // namespace

std::size_t DeflatedRoom(std::size_t input_size) {
  const StreamLease stream;
  return deflateBound(stream.get(), static_cast<uLong>(std::min(input_size, kMaxSlice))) +
         kFlushRoom;
}

DeflatedChunk DeflateChunk(core::ByteView input, core::ByteView dictionary, bool is_last,
                           std::vector<std::uint8_t> output) {
  const StreamLease lease;
  z_stream* const stream = lease.get();
  if (const int code = deflateReset(stream); code != Z_OK) ZlibBroken("deflateReset", code);
  if (!dictionary.empty()) {
    const int code = deflateSetDictionary(stream, dictionary.data(),
                                          static_cast<uInt>(dictionary.size()));
    if (code != Z_OK) ZlibBroken("deflateSetDictionary", code);
  }

  DeflatedChunk chunk;
  chunk.crc = static_cast<std::uint32_t>(crc32_z(0, input.data(), input.size()));
  chunk.input_size = input.size();
  // Room for the whole output of a piece, so that deflate finishes in one
  // pass; Run grows it should the bound fall short.
  chunk.bytes = std::move(output);
  const std::size_t room =
      deflateBound(stream, static_cast<uLong>(std::min(input.size(), kMaxSlice))) + kFlushRoom;
  if (chunk.bytes.size() < room) chunk.bytes.resize(room);
  std::size_t used = 0;
  while (!input.empty()) {
    const std::size_t slice = std::min(input.size(), kMaxSlice);
    // zlib's interface is not const-correct; deflate only reads next_in.
    stream->next_in = const_cast<Bytef*>(input.data());
    stream->avail_in = static_cast<uInt>(slice);
    Run(*stream, Z_NO_FLUSH, chunk.bytes, used);
    input = input.subspan(slice);
  }
  stream->next_in = nullptr;
  stream->avail_in = 0;
  Run(*stream, is_last ? Z_FINISH : Z_SYNC_FLUSH, chunk.bytes, used);
  chunk.bytes.resize(used);
  return chunk;
}

std::uint32_t CombineCrc(std::uint32_t first, std::uint32_t second, std::uint64_t second_size) {
  // Combining with a CRC of 0 shifts `first` over that many bytes; the
  // shifts add up, so a long length is covered in steps.
  uLong crc = first;
  for (; second_size > kCombineStep; second_size -= kCombineStep) {
    crc = crc32_combine(crc, 0, static_cast<z_off_t>(kCombineStep));
  }
  return static_cast<std::uint32_t>(crc32_combine(crc, second, static_cast<z_off_t>(second_size)));
}

}  // namespace vorna::res::deflate