#pragma once

// Finds where the pieces of a previous pack's entry lie in its Deflate
// data, so that each can be proven on its own (ProvePiece).
//
// This packer cuts a file into pieces of deflate::kChunkSize bytes and ends
// each but the last with a sync flush: an empty stored block, whose header
// bits and padding clear the high bits of its first byte, followed by the
// bytes 00 00 FF FF. The next piece begins on the next byte with a block
// of its own. Those four bytes may also occur inside compressed data, so a
// place where they end is only taken for a piece's end when a block can
// begin there: its type is valid and the next bytes decode without error.
// Only the proof of the piece settles it, as it decodes the piece to its
// exact size and requires it to end exactly at that place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/io/streams.h"
#include "res/deflate/raw_inflater.h"
#include "res/pack/reuse/piece_proof.h"
#include "res/pack/reuse/previous_pack.h"

namespace vorna::res::pack {

// Runs once over an entry's data, on one thread. Nothing an entry's records
// claim sizes a buffer: the data is read in blocks of fixed size.
class PieceDelimiter {
 public:
  // `entry`'s data in `body`, which must outlive the delimiter.
  PieceDelimiter(core::IReaderAt& body, const PreviousEntry& entry);

  // The next piece, in order: the whole data for an entry of one piece.
  // Nothing when the piece cannot be delimited: no place where it may end
  // within MaxPieceData(deflate::kChunkSize) bytes of its start, a last
  // piece larger than MaxPieceData allows, or a read error. Not to be
  // called again after the last piece or after nothing.
  std::optional<PieceSpan> Next();

  // Where the content of the piece Next gives next begins in the file.
  std::uint64_t next_content_offset() const;

 private:
  // Where the piece that begins at `from` (in the data) may end: the first
  // place after a sync flush, up to `last_end`, where a block can begin.
  std::optional<std::uint64_t> FindEnd(std::uint64_t from, std::uint64_t last_end);
  // Whether a block can begin at `at` in the data.
  bool BlockBeginsAt(std::uint64_t at);
  // Reads the data from `at` up to `until` into the window, as much as it
  // holds.
  bool Load(std::uint64_t at, std::uint64_t until);

  core::IReaderAt& body_;
  PreviousEntry entry_;
  std::uint64_t pieces_ = 0;
  std::uint64_t next_piece_ = 0;
  std::uint64_t next_start_ = 0;  // in the data
  std::vector<std::uint8_t> window_;
  std::uint64_t window_start_ = 0;  // in the data
  std::size_t window_size_ = 0;
  // Made on first use: decodes the start of a would-be next piece.
  std::optional<deflate::RawInflater> trial_;
  std::vector<std::uint8_t> trial_input_;
  std::vector<std::uint8_t> trial_output_;
};

}  // namespace vorna::res::pack