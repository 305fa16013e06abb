#include "res/pack/reuse/piece_delimiter.h"

#include <algorithm>
#include <cstring>

#include "res/deflate/chunk_deflate.h"

namespace vorna::res::pack {
namespace {

// The end of a sync flush, an empty stored block's length and its
// complement: 00 00 FF FF.
constexpr std::size_t kMarkSize = 4;

// The data is scanned in blocks of this size.
constexpr std::size_t kScanBlock = 64 * 1024;

// A would-be piece start is decoded until this much input is used or this
// much output made. Data that is not a block's start fails far sooner: it
// asks for an invalid block type, code or length.
constexpr std::size_t kTrialInput = 1024;
constexpr std::size_t kTrialOutput = 16 * 1024;

// Deflate looks back this far; the trial takes zeros for the file's bytes.
const std::vector<std::uint8_t>& ZeroWindow() {
  static const std::vector<std::uint8_t> window(deflate::kDictionarySize);
  return window;
}

// The first mark that lies wholly in [from, end), or `end`.
const std::uint8_t* FindMark(const std::uint8_t* from, const std::uint8_t* end) {
  // FF, the mark's third byte, is rare in compressed data, and memchr finds
  // it fast.
  for (const std::uint8_t* p = from + 2; p + 1 < end; ++p) {
    p = static_cast<const std::uint8_t*>(std::memchr(p, 0xFF, static_cast<std::size_t>(end - 1 - p)));
    if (p == nullptr) break;
    if (p[1] == 0xFF && p[-1] == 0x00 && p[-2] == 0x00) return p - 2;
  }
  return end;
}

}  // namespace

PieceDelimiter::PieceDelimiter(core::IReaderAt& body, const PreviousEntry& entry)
    : body_(body),
      entry_(entry),
      pieces_(std::max<std::uint64_t>(1, (entry.size + deflate::kChunkSize - 1) / deflate::kChunkSize)) {}

std::uint64_t PieceDelimiter::next_content_offset() const {
  return next_piece_ * deflate::kChunkSize;
}

std::optional<PieceSpan> PieceDelimiter::Next() {
  PieceSpan span;
  span.content_offset = next_content_offset();
  span.content_size = std::min<std::uint64_t>(entry_.size - span.content_offset, deflate::kChunkSize);
  span.last = next_piece_ + 1 == pieces_;
  std::uint64_t end = entry_.compressed_size;
  if (!span.last) {
    // Another piece follows, so this one ends before the data does.
    if (next_start_ >= entry_.compressed_size) return std::nullopt;
    const std::uint64_t last_end =
        std::min(entry_.compressed_size - 1, next_start_ + MaxPieceData(span.content_size));
    const std::optional<std::uint64_t> found = FindEnd(next_start_, last_end);
    if (!found) return std::nullopt;
    end = *found;
  }
  span.data_offset = entry_.data_offset + next_start_;
  span.data_size = end - next_start_;
  if (span.data_size > MaxPieceData(span.content_size)) return std::nullopt;
  next_start_ = end;
  ++next_piece_;
  return span;
}

std::optional<std::uint64_t> PieceDelimiter::FindEnd(std::uint64_t from, std::uint64_t last_end) {
  // A mark starts one byte into the piece at the earliest, after the byte
  // that holds its block's header bits.
  for (std::uint64_t at = from + 1; at + kMarkSize <= last_end;) {
    if (at - 1 < window_start_ || at + kMarkSize > window_start_ + window_size_) {
      if (!Load(at - 1, last_end)) return std::nullopt;
    }
    const std::uint8_t* const window = window_.data();
    const std::uint8_t* const window_end = window + window_size_;
    const std::uint8_t* const mark = FindMark(window + (at - window_start_), window_end);
    if (mark == window_end) {
      // A mark may run across the window's end: look again from its last
      // bytes that could begin one.
      at = window_start_ + window_size_ - (kMarkSize - 1);
      continue;
    }
    const std::uint64_t mark_at = window_start_ + static_cast<std::uint64_t>(mark - window);
    const std::uint64_t end = mark_at + kMarkSize;
    // The byte before the mark holds the stored block's header bits (000)
    // and zero padding above the previous block's last bits.
    if ((mark[-1] & 0xE0) == 0 && BlockBeginsAt(end)) return end;
    at = mark_at + 1;
  }
  return std::nullopt;
}

bool PieceDelimiter::Load(std::uint64_t at, std::uint64_t until) {
  window_.resize(kScanBlock);
  window_start_ = at;
  window_size_ = static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, until - at));
  // PreviousPack proved the data lies inside the body, so the offset fits.
  const auto offset = static_cast<std::int64_t>(entry_.data_offset + at);
  return !body_.ReadAt(core::MutableByteView(window_).first(window_size_), offset).error;
}

bool PieceDelimiter::BlockBeginsAt(std::uint64_t at) {
  if (!trial_) {
    trial_.emplace();
    trial_input_.resize(kTrialInput);
    trial_output_.resize(kTrialOutput);
  }
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kTrialInput, entry_.compressed_size - at));
  const auto offset = static_cast<std::int64_t>(entry_.data_offset + at);
  if (body_.ReadAt(core::MutableByteView(trial_input_).first(n), offset).error) return false;
  trial_->Restart(ZeroWindow());
  trial_->Feed(core::ByteView(trial_input_).first(n));
  // A stall only means the input ran out, or the output room, without an
  // error.
  return trial_->Inflate(trial_output_).status != deflate::InflateStatus::corrupt;
}

}  // namespace vorna::res::pack