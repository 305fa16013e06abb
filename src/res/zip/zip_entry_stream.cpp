#include "res/zip/zip_entry_stream.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/io/little_endian.h"
#include "res/deflate/raw_inflater.h"
#include "res/zip/zip_errors.h"
#include "res/zip/zip_format.h"

namespace vorna::res::zip {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Compressed data is read in chunks of this size.
constexpr std::size_t kCompressedChunk = 32 * 1024;

// The first bytes of a data descriptor: its signature, when it has one, and
// its CRC-32.
constexpr std::size_t kDescriptorHead = 8;

// The bytes right after an entry's compressed data, where its data
// descriptor begins, when the read that delivered the data's last bytes took
// them too.
struct DescriptorHead {
  std::array<std::uint8_t, kDescriptorHead> bytes{};
  std::size_t count = 0;  // of `bytes` read
  bool taken = false;     // whether they were read
};

// The compressed bytes of an entry: `length` bytes from `offset`, cut short
// where the source ends. Each read delivers bytes, or Eof once none are
// left, or a read error of the source. With `head`, the read that reaches
// the data's end takes the descriptor's first bytes too, into the room the
// buffer has past the data, saving a read of their own; the buffer is then
// scratch beyond the count delivered.
class CompressedData final : public core::IReader {
 public:
  CompressedData(const ReaderWindow& source, std::uint64_t offset, std::uint64_t length,
                 DescriptorHead* head)
      : source_(source), offset_(offset), length_(length), head_(head) {}

  std::uint64_t length() const { return length_; }

  core::IoResult Read(core::MutableByteView out) override {
    // position_ never passes the source's size, so the sum cannot wrap.
    const std::uint64_t at = offset_ + position_;
    if (position_ >= length_ || at > static_cast<std::uint64_t>(kInt64Max)) {
      return {0, core::Error::Eof()};
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - position_));
    const bool with_head = head_ != nullptr && !head_->taken && want == length_ - position_ &&
                           out.size() - want >= kDescriptorHead;
    const std::size_t asked = with_head ? want + kDescriptorHead : want;
    core::IoResult read = source_.ReadAt(out.first(asked), static_cast<std::int64_t>(at));
    if (read.error && !read.error.is_eof()) return {0, std::move(read.error)};
    if (read.count == 0) return {0, core::Error::Eof()};
    const std::size_t data = std::min(read.count, want);
    if (with_head && read.count >= want) {
      head_->count = read.count - want;
      std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(want), head_->count,
                  head_->bytes.begin());
      head_->taken = true;
    }
    position_ += data;
    return {data, {}};
  }

 private:
  ReaderWindow source_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
  DescriptorHead* head_;
};

// Raw Deflate decompression of an entry's compressed data. Delivers bytes,
// then Eof after the final block; bytes after it are never read. Corrupt
// data is reported only once the bytes decoded before it are delivered.
class InflatedData final : public core::IReader {
 public:
  explicit InflatedData(CompressedData& input) : input_(input) {}

  core::IoResult Read(core::MutableByteView out) override {
    if (finished_) return {0, core::Error::Eof()};
    if (fault_) return {0, fault_};
    if (out.empty()) return {0, {}};
    for (;;) {
      if (inflater_.pending() == 0 && !input_ended_) {
        if (core::Error error = Refill()) return {0, std::move(error)};
      }
      const deflate::InflateStep step = inflater_.Inflate(out);
      switch (step.status) {
        case deflate::InflateStatus::end:
          finished_ = true;
          return {step.produced, step.produced > 0 ? core::Error() : core::Error::Eof()};
        case deflate::InflateStatus::corrupt:
          // What was decoded before the fault goes out first, so that the
          // size check sees it; the fault follows with the next read.
          fault_ = CorruptDeflate(inflater_.consumed());
          return {step.produced, step.produced > 0 ? core::Error() : fault_};
        case deflate::InflateStatus::progress:
        case deflate::InflateStatus::stalled:
          break;
      }
      if (step.produced > 0) return {step.produced, {}};
      if (inflater_.pending() == 0 && input_ended_) return {0, UnexpectedEof()};
    }
  }

 private:
  core::Error Refill() {
    // Room for all the data and the descriptor's first bytes, up to a
    // chunk: a small entry is not read through a chunk made for a large one.
    if (buffer_.empty()) {
      buffer_.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(kCompressedChunk, input_.length() + kDescriptorHead)));
    }
    core::IoResult read = input_.Read(buffer_);
    if (read.error.is_eof()) {
      input_ended_ = true;
      return {};
    }
    if (read.error) return std::move(read.error);
    inflater_.Feed(core::ByteView(buffer_).first(read.count));
    return {};
  }

  CompressedData& input_;
  std::vector<std::uint8_t> buffer_;
  deflate::RawInflater inflater_;
  bool input_ended_ = false;
  bool finished_ = false;
  core::Error fault_;  // corrupt data met; every later read reports it
};

// An entry's content stream: counts and checksums what the decoder
// delivers and checks size and CRC-32 once the data ends. The first error
// sticks; so does the Eof of a complete, correct content. It stays where it
// was made: its readers point at its parts.
class EntryStream final : public core::IReader {
 public:
  EntryStream(const ZipEntry& entry, const ReaderWindow& source, std::uint64_t data_offset,
              std::uint64_t descriptor_offset)
      : has_descriptor_((entry.flags & kFlagDataDescriptor) != 0),
        // Inflating reads into a buffer of its own, which the descriptor's
        // bytes may share; stored data goes to the caller's buffer, whose
        // bytes past the content are left alone.
        compressed_(source, data_offset, entry.compressed_size,
                    has_descriptor_ && entry.method == kMethodDeflate ? &descriptor_head_
                                                                       : nullptr),
        source_(source),
        descriptor_offset_(descriptor_offset),
        expected_size_(entry.uncompressed_size),
        expected_crc_(entry.crc32) {
    if (entry.method == kMethodDeflate) inflated_.emplace(compressed_);
  }
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  core::IoResult Read(core::MutableByteView out) override {
    if (outcome_) return {0, outcome_};
    if (out.empty()) return {0, {}};
    core::IoResult read = inflated_ ? inflated_->Read(out) : compressed_.Read(out);
    if (read.count > 0) {
      delivered_ += read.count;
      if (delivered_ > expected_size_) return Finish(NotValid());
      crc_ = crc32_z(crc_, out.data(), read.count);
      return {read.count, {}};
    }
    if (!read.error) return {0, {}};
    if (!read.error.is_eof()) return Finish(std::move(read.error));
    return Finish(CheckEnd());
  }

 private:
  core::IoResult Finish(core::Error outcome) {
    outcome_ = std::move(outcome);
    return {0, outcome_};
  }

  // Eof when the content is complete and its checksums agree.
  core::Error CheckEnd() {
    if (delivered_ < expected_size_) return UnexpectedEof();
    const bool crc_matches = static_cast<std::uint32_t>(crc_) == expected_crc_;
    if (has_descriptor_) {
      auto [descriptor_crc, error] = ReadDescriptorCrc();
      if (error) return error;
      if (descriptor_crc != expected_crc_ || !crc_matches) return ChecksumError();
    } else if (expected_crc_ != 0 && !crc_matches) {
      return ChecksumError();
    }
    return core::Error::Eof();
  }

  // The data descriptor's CRC-32, after its signature when it has one:
  // from the bytes the data's last read took, or else read now.
  core::Result<std::uint32_t> ReadDescriptorCrc() {
    if (!descriptor_head_.taken) {
      if (core::Error error = ReadDescriptorHead()) return {0, std::move(error)};
    }
    const core::ByteView head(descriptor_head_.bytes.data(), descriptor_head_.count);
    if (head.size() < 4) return {0, UnexpectedEof()};
    const std::uint32_t first = core::le::Reader(head).U32();
    if (first != kDataDescriptorSignature) return {first, {}};
    if (head.size() < 8) return {0, UnexpectedEof()};
    return {core::le::Reader(head.subspan(4)).U32(), {}};
  }

  core::Error ReadDescriptorHead() {
    descriptor_head_.taken = true;
    if (descriptor_offset_ > static_cast<std::uint64_t>(kInt64Max)) return {};
    core::IoResult read = source_.ReadAt(descriptor_head_.bytes,
                                         static_cast<std::int64_t>(descriptor_offset_));
    if (read.error && !read.error.is_eof()) return std::move(read.error);
    descriptor_head_.count = read.count;
    return {};
  }

  bool has_descriptor_;
  DescriptorHead descriptor_head_;
  CompressedData compressed_;
  std::optional<InflatedData> inflated_;
  ReaderWindow source_;
  std::uint64_t descriptor_offset_;
  std::uint64_t expected_size_;
  std::uint32_t expected_crc_;
  std::uint64_t delivered_ = 0;
  uLong crc_ = 0;
  core::Error outcome_;
};

// The content of a directory entry: nothing, which is wrong when the
// directory claims a size.
class DirectoryStream final : public core::IReader {
 public:
  explicit DirectoryStream(std::uint64_t claimed_size) : claimed_size_(claimed_size) {}
  core::IoResult Read(core::MutableByteView) override {
    return {0, claimed_size_ != 0 ? NotValid() : core::Error::Eof()};
  }

 private:
  std::uint64_t claimed_size_;
};

}  // namespace

core::Result<std::unique_ptr<core::IReader>> OpenEntryContent(const ReaderWindow& source,
                                                              const ZipEntry& entry,
                                                              std::uint64_t data_offset) {
  if (entry.is_directory()) return {std::make_unique<DirectoryStream>(entry.uncompressed_size), {}};

  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    return {nullptr, UnsupportedMethod()};
  }
  // Saturates where the sum would wrap: no source reaches that far.
  const std::uint64_t descriptor_offset =
      entry.compressed_size > std::numeric_limits<std::uint64_t>::max() - data_offset
          ? std::numeric_limits<std::uint64_t>::max()
          : data_offset + entry.compressed_size;
  return {std::make_unique<EntryStream>(entry, source, data_offset, descriptor_offset), {}};
}

}  // namespace vorna::res::zip