#include "res/pack/encoder_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/io/iohelper.h"
#include "res/pack/reuse_check.h"
#include "res/pack/source_file.h"

namespace res::pack {
namespace {

constexpr std::size_t kCompareBlock = 64 * 1024;

// Whether `entry`'s data begins with `bytes`, or, for `whole`, is exactly
// `bytes`.
bool DataBeginsWith(core::IReaderAt& body, const PreviousEntry& entry, core::ByteView bytes,
                    bool whole) {
  if (bytes.size() > entry.compressed_size || (whole && bytes.size() != entry.compressed_size)) {
    return false;
  }
  std::vector<std::uint8_t> block(std::min(kCompareBlock, bytes.size()));
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t n = std::min(block.size(), bytes.size() - done);
    // PreviousPack proved the data lies inside the body, so the offset fits.
    const auto at = static_cast<std::int64_t>(entry.data_offset + done);
    if (body.ReadAt(core::MutableByteView(block).first(n), at).error) return false;
    if (std::memcmp(block.data(), bytes.data() + done, n) != 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

ProbeOutcome CompareFirstPiece(core::IReaderAt& body, const PreviousEntry& entry,
                               core::ByteView piece, const deflate::DeflatedChunk& first_piece) {
  const bool whole = entry.size <= deflate::kChunkSize;
  if (piece.size() != std::min<std::uint64_t>(entry.size, deflate::kChunkSize)) {
    return ProbeOutcome::unknown;
  }
  if (DataBeginsWith(body, entry, first_piece.bytes, whole)) return ProbeOutcome::same;
  // The same content in other bytes shows another encoder. For a whole
  // entry its checksum tells; of a longer one the start is decoded.
  const bool same_content = whole ? first_piece.crc == entry.crc
                                  : DecodesWithPrefix(body, entry, piece);
  return same_content ? ProbeOutcome::other : ProbeOutcome::unknown;
}

ProbeOutcome ProbeFile(core::IReaderAt& body, const PreviousEntry& entry, const std::string& path) {
  auto [file, open_error] = SourceFile::Open(path);
  if (open_error) return ProbeOutcome::unknown;
  std::vector<std::uint8_t> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, deflate::kChunkSize)));
  const auto [filled, read_error] = core::iohelper::Fill(file, piece);
  if (read_error || filled != piece.size()) return ProbeOutcome::unknown;
  const bool whole = entry.size <= deflate::kChunkSize;
  return CompareFirstPiece(body, entry, piece, deflate::DeflateChunk(piece, {}, whole));
}

void EncoderCheck::Record(ProbeOutcome outcome, std::uint64_t bytes) {
  if (standing_ != Standing::unknown) return;
  if (outcome == ProbeOutcome::other) standing_ = Standing::other;
  if (outcome == ProbeOutcome::same) {
    evidence_ += bytes;
    if (evidence_ >= kEvidence) standing_ = Standing::same;
  }
}

}  // namespace res::pack
