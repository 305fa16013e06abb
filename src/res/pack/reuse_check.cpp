#include "res/pack/reuse_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/error.h"
#include "core/io/iohelper.h"
#include "core/io/memory_reader.h"
#include "core/platform/os.h"
#include "res/deflate/chunk_deflate.h"

namespace res::pack {
namespace {

// Compressed data, decoded data and content are each moved in blocks of
// this size, whatever the entry's size.
constexpr std::size_t kBlock = 128 * 1024;

// Calls of inflate in a row that may take no byte in and give none out.
constexpr int kMaxIdleCalls = 64;

// A raw Deflate decoder and the blocks a comparison works in. Each thread
// keeps its own for its lifetime: made anew for every file, their
// allocation and first touch would cost more than comparing a small file.
class Decoder {
 public:
  Decoder() : compressed(kBlock), output(kBlock), expected(kBlock) {
    const int code = inflateInit2(&stream_, -MAX_WBITS);
    if (code == Z_MEM_ERROR) throw std::bad_alloc();
    if (code != Z_OK) throw core::Fault("inflateInit2 failed");
  }
  ~Decoder() { inflateEnd(&stream_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The decoder, ready for a new stream. A comparison may stop before its
  // input is used up; none of that input is left for the next.
  z_stream& Restart() {
    if (inflateReset(&stream_) != Z_OK) throw core::Fault("inflateReset failed");
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    return stream_;
  }

  std::vector<std::uint8_t> compressed;
  std::vector<std::uint8_t> output;
  std::vector<std::uint8_t> expected;

 private:
  z_stream stream_{};
};

Decoder& ThreadDecoder() {
  thread_local Decoder decoder;
  return decoder;
}

// How decoding the data and reading the content along with it went.
enum class Comparison {
  differs,        // a difference, damage, a read error or a wrong cut
  limit_reached,  // `limit` decoded bytes, all equal to the content's
  ended,          // the stream ended at the data's last byte, all equal so far
};

// Decodes `entry`'s data and compares it with `content`, until `limit`
// bytes are decoded or the stream ends. `crc` and `decoded` follow the
// decoded bytes.
//
// With `check_cuts`, a Deflate block must end after every
// deflate::kChunkSize decoded bytes, as it does in data compressed in
// pieces by this packer; a block running across such a point shows data
// cut otherwise, which decodes alike but is not what this packer makes.
Comparison Compare(core::IReaderAt& body, const PreviousEntry& entry, core::IReader& content,
                   std::uint64_t limit, bool check_cuts, uLong& crc, std::uint64_t& decoded) {
  Decoder& decoder = ThreadDecoder();
  z_stream& stream = decoder.Restart();
  std::uint64_t fed = 0;
  // The next point where a block must end, and whether decoding has reached
  // it without the block's end yet.
  std::uint64_t next_cut = check_cuts ? deflate::kChunkSize : std::numeric_limits<std::uint64_t>::max();
  bool at_cut = false;
  int idle_calls = 0;
  crc = 0;
  decoded = 0;
  for (;;) {
    if (decoded == limit) return Comparison::limit_reached;
    // Once the data is all fed, zlib may still end the stream from bits it
    // holds; a stream that wants more than the data holds stays idle.
    if (stream.avail_in == 0 && fed < entry.compressed_size) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, entry.compressed_size - fed));
      // PreviousPack proved the data lies inside the body, so the offset fits.
      const auto at = static_cast<std::int64_t>(entry.data_offset + fed);
      if (body.ReadAt(core::MutableByteView(decoder.compressed).first(n), at).error) {
        return Comparison::differs;
      }
      fed += n;
      stream.next_in = decoder.compressed.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    std::uint64_t room = std::min<std::uint64_t>(kBlock, limit - decoded);
    if (!at_cut) room = std::min(room, next_cut - decoded);
    stream.next_out = decoder.output.data();
    stream.avail_out = static_cast<uInt>(room);
    const uInt input_before = stream.avail_in;
    // Z_BLOCK returns at every block's end, so that the cuts can be seen.
    const int code = inflate(&stream, check_cuts ? Z_BLOCK : Z_NO_FLUSH);
    if (code == Z_MEM_ERROR) throw std::bad_alloc();
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) return Comparison::differs;
    const auto produced = static_cast<std::size_t>(room - stream.avail_out);
    // With input and room at hand zlib always moves, though a call may only
    // use bits it holds already (a block's end code, say): it then takes no
    // byte in and gives none out. More such calls in a row than its bits
    // could feed mean it is stuck, or wants input the data does not hold.
    idle_calls = produced == 0 && stream.avail_in == input_before ? idle_calls + 1 : 0;
    if (idle_calls > kMaxIdleCalls && code != Z_STREAM_END) return Comparison::differs;
    if (produced > 0) {
      if (at_cut) return Comparison::differs;  // the block runs on past the cut
      const auto [filled, error] =
          core::iohelper::Fill(content, core::MutableByteView(decoder.expected).first(produced));
      if (error || filled != produced ||
          std::memcmp(decoder.output.data(), decoder.expected.data(), produced) != 0) {
        return Comparison::differs;
      }
      crc = crc32_z(crc, decoder.output.data(), produced);
      decoded += produced;
      at_cut = decoded == next_cut;
    }
    // Bit 7 of data_type: zlib stopped right after a block's end.
    if (at_cut && (stream.data_type & 128) != 0) {
      at_cut = false;
      next_cut += deflate::kChunkSize;
    }
    if (code == Z_STREAM_END) {
      return stream.avail_in == 0 && fed == entry.compressed_size ? Comparison::ended
                                                                  : Comparison::differs;
    }
  }
}

}  // namespace

ReuseCheck CheckContent(core::IReaderAt& body, const PreviousEntry& entry, core::IReader& content) {
  uLong crc = 0;
  std::uint64_t decoded = 0;
  const Comparison comparison = Compare(body, entry, content, std::numeric_limits<std::uint64_t>::max(),
                                        entry.size > deflate::kChunkSize, crc, decoded);
  if (comparison != Comparison::ended) return {};
  // The content must end where the data does.
  std::uint8_t beyond = 0;
  if (const auto [filled, error] = core::iohelper::Fill(content, core::MutableByteView(&beyond, 1));
      error || filled != 0) {
    return {};
  }
  if (decoded != entry.size || static_cast<std::uint32_t>(crc) != entry.crc) return {};
  return {true, entry.crc, entry.size};
}

ReuseCheck CheckFile(core::IReaderAt& body, const PreviousEntry& entry, const std::string& path) {
  // A file that shrank compares unequal, so its size need not be taken.
  auto [file, error] = core::os::File::OpenRead(path);
  if (error) return {};
  return CheckContent(body, entry, file);
}

bool DecodesWithPrefix(core::IReaderAt& body, const PreviousEntry& entry, core::ByteView prefix) {
  core::MemoryReader content(prefix);
  uLong crc = 0;
  std::uint64_t decoded = 0;
  const Comparison comparison = Compare(body, entry, content, prefix.size(), false, crc, decoded);
  return comparison == Comparison::limit_reached ||
         (comparison == Comparison::ended && decoded == prefix.size());
}

}  // namespace res::pack
