#pragma once

// Proves that a piece of a previous pack's entry holds a piece of a file,
// by decoding its Deflate data and comparing every byte with the file as it
// is read now. Runs on the compression workers; a decode costs about a
// tenth of compressing again.
//
// This packer ends every piece of deflate::kChunkSize bytes but the last
// on a byte boundary, and compresses each with the file's bytes before it
// as its only history. So a piece decodes alone, with those bytes as the
// decoder's window, and pieces proven one by one join into one proven
// stream, as long as each piece's window is what the piece before it
// decoded to.

#include <cstdint>
#include <string>
#include <vector>

#include "core/io/streams.h"

namespace vorna::res::pack {

// Where a piece of an entry lies: its Deflate data in the previous pack's
// body, its content in the file.
struct PieceSpan {
  std::uint64_t data_offset = 0;  // in the body, which holds the whole span
  std::uint64_t data_size = 0;
  std::uint64_t content_offset = 0;
  std::uint64_t content_size = 0;
  bool last = false;  // the entry's last piece: its data ends the stream
};

// The most Deflate data that `content_size` bytes may take for their data
// to be taken: more than any encoder spends at its highest level, since
// stored blocks add 5 bytes to every 65,535 and fixed codes one bit at most
// to every byte. It bounds what is read into memory for a piece.
std::uint64_t MaxPieceData(std::uint64_t content_size);

// What proving a piece found.
struct PieceProof {
  bool proven = false;
  // The piece's Deflate data as it was read and decoded: what the new pack
  // takes, so that it never holds bytes that were not proven.
  std::vector<std::uint8_t> data;
  std::uint32_t crc = 0;  // of the content
  // The file's bytes just before the piece, which the decoder took as its
  // window (none for an entry's first piece), and the last bytes of the
  // piece's content (none for the last piece). A piece joins the one before
  // it only where its history is the other's tail: else the file changed
  // between their reads.
  std::vector<std::uint8_t> history;
  std::vector<std::uint8_t> tail;
};

// Reads the span's data from `body` into `data` (resized to fit; a caller
// on another thread passes a buffer it made, as deflate::DeflateChunk
// explains), opens the file at `path` and proves the piece: proven when the
// data decodes, with the deflate::kDictionarySize bytes of the file before
// the piece as its window, to exactly the piece's content, and ends there.
// A piece that is not the last must end at the end of a block on a byte
// boundary, without the final-block bit; the last piece must end the
// stream at its data's last byte, and the file must end with it.
//
// span.data_size must not exceed MaxPieceData(span.content_size). A read
// error on either side, damaged data or any difference leaves it unproven;
// nothing is reported. Throws std::bad_alloc when zlib cannot allocate.
PieceProof ProvePiece(core::IReaderAt& body, const PieceSpan& span, const std::string& path,
                      std::vector<std::uint8_t> data = {});

}  // namespace vorna::res::pack