#include "res/pack/compression_pipeline.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/worker_threads.h"

namespace res::pack {
namespace {

struct Filled {
  std::size_t count = 0;
  core::Error error;  // a read error; reaching the end is none
};

// Reads until `buffer` is full or `in` has ended or failed.
Filled Fill(core::IReader& in, core::MutableByteView buffer) {
  Filled filled;
  while (filled.count < buffer.size()) {
    core::IoResult read = in.Read(buffer.subspan(filled.count));
    filled.count += read.count;
    if (read.error.is_eof()) break;
    if (read.error) {
      filled.error = std::move(read.error);
      break;
    }
  }
  return filled;
}

}  // namespace

CompressionPipeline::CompressionPipeline(zip::ZipWriter& body, unsigned threads)
    : zip_(body),
      max_bytes_in_flight_(MaxBytesInFlight(threads)),
      read_buffer_(deflate::kChunkSize + 1),
      pool_(core::ThreadsToStart(threads)) {}

std::size_t CompressionPipeline::MaxBytesInFlight(unsigned threads) {
  return std::min((2 * std::size_t{std::max(threads, 1u)} + 2) * deflate::kChunkSize,
                  kMaxBytesInFlight);
}

core::Error CompressionPipeline::Add(zip::ZipEntryHeader header, core::IReader& content) {
  std::optional<zip::ZipEntryHeader> first_piece_header(std::move(header));
  dictionary_.clear();
  // The buffer takes one byte more than a piece: when that byte arrives the
  // piece is known not to be the last, whatever the file's size.
  std::size_t held = 0;
  for (;;) {
    const Filled filled = Fill(content, std::span(read_buffer_).subspan(held));
    held += filled.count;
    const bool last = held <= deflate::kChunkSize;
    const core::ByteView piece(read_buffer_.data(), std::min(held, deflate::kChunkSize));
    if (core::Error error = Submit(std::move(first_piece_header), piece, last)) return error;
    first_piece_header.reset();
    if (last) return filled.error;
    read_buffer_.front() = read_buffer_.back();
    held = 1;
  }
}

core::Error CompressionPipeline::Finish() {
  while (!in_flight_.empty()) {
    if (core::Error error = WriteOldest()) return error;
  }
  return zip_.Finish();
}

core::Error CompressionPipeline::Submit(std::optional<zip::ZipEntryHeader> starts_entry,
                                        core::ByteView data, bool ends_entry) {
  // Small files make small pieces: the bound is on bytes, so that many of
  // them keep the workers busy while a large piece is at the front.
  while (!in_flight_.empty() && (in_flight_.size() >= kMaxPiecesInFlight ||
                                 bytes_in_flight_ + data.size() > max_bytes_in_flight_)) {
    if (core::Error error = WriteOldest()) return error;
  }
  // The next piece of the entry sees the end of this one as its history.
  std::vector<std::uint8_t> dictionary = std::move(dictionary_);
  if (!ends_entry) {
    const std::size_t keep = std::min(data.size(), deflate::kDictionarySize);
    dictionary_.assign(data.end() - static_cast<std::ptrdiff_t>(keep), data.end());
  }

  std::vector<std::uint8_t> input(data.begin(), data.end());
  Piece piece;
  piece.starts_entry = std::move(starts_entry);
  piece.ends_entry = ends_entry;
  piece.input_size = data.size();
  bytes_in_flight_ += data.size();
  // The output buffer is made here, like the input's copy, for the reason
  // DeflateChunk gives.
  std::vector<std::uint8_t> output(deflate::DeflatedRoom(data.size()));
  piece.compressed =
      pool_.Submit([input = std::move(input), dictionary = std::move(dictionary), ends_entry,
                    output = std::move(output)]() mutable {
        return deflate::DeflateChunk(input, dictionary, ends_entry, std::move(output));
      });
  in_flight_.push_back(std::move(piece));
  return WriteFinished();
}

core::Error CompressionPipeline::WriteOldest() {
  Piece piece = std::move(in_flight_.front());
  in_flight_.pop_front();
  bytes_in_flight_ -= piece.input_size;
  const deflate::DeflatedChunk chunk = piece.compressed.get();  // rethrows a worker's exception

  if (piece.starts_entry) {
    auto [status, error] = zip_.AddEntry(*piece.starts_entry);
    if (error) return error;
    writing_entry_ = status == zip::AddStatus::added;
    entry_crc_ = 0;
    entry_size_ = 0;
  }
  if (!writing_entry_) return {};
  if (core::Error error = zip_.WriteCompressed(chunk.bytes)) return error;
  entry_crc_ = deflate::CombineCrc(entry_crc_, chunk.crc, chunk.input_size);
  entry_size_ += chunk.input_size;
  if (!piece.ends_entry) return {};
  return zip_.SetEntryChecksum(entry_crc_, entry_size_);
}

core::Error CompressionPipeline::WriteFinished() {
  while (!in_flight_.empty() &&
         in_flight_.front().compressed.wait_for(std::chrono::seconds(0)) ==
             std::future_status::ready) {
    if (core::Error error = WriteOldest()) return error;
  }
  return {};
}

}  // namespace res::pack
