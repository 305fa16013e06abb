#include "res/pack/compression_pipeline.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/iohelper.h"
#include "core/worker_threads.h"
#include "res/pack/source_file.h"

namespace res::pack {
namespace {

template <typename T>
bool IsReady(const T& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

CompressionPipeline::PieceCutter::PieceCutter() : buffer_(deflate::kChunkSize + 1) {}

void CompressionPipeline::PieceCutter::Start(core::IReader& content) {
  content_ = &content;
  dictionary_.clear();
  started_ = false;
}

CompressionPipeline::PieceCutter::Cut CompressionPipeline::PieceCutter::Next() {
  // The buffer takes one byte more than a piece: when that byte arrives the
  // piece is known not to be the last, whatever the content's size.
  std::size_t held = 0;
  if (started_) {
    // The piece handed out before was full; its end is this one's history,
    // and the byte beyond it this one's first.
    dictionary_.assign(buffer_.begin() + deflate::kChunkSize - deflate::kDictionarySize,
                       buffer_.begin() + deflate::kChunkSize);
    buffer_.front() = buffer_.back();
    held = 1;
  }
  started_ = true;
  auto [filled, error] = core::iohelper::Fill(*content_, std::span(buffer_).subspan(held));
  held += filled;
  Cut cut;
  cut.last = held <= deflate::kChunkSize;
  cut.data = core::ByteView(buffer_.data(), std::min(held, deflate::kChunkSize));
  cut.dictionary = dictionary_;
  cut.error = std::move(error);
  return cut;
}

CompressionPipeline::CompressionPipeline(zip::ZipWriter& body, unsigned threads)
    : zip_(body),
      max_bytes_in_flight_(MaxBytesInFlight(threads)),
      pool_(core::ThreadsToStart(threads)) {}

std::size_t CompressionPipeline::MaxBytesInFlight(unsigned threads) {
  return std::min((2 * std::size_t{std::max(threads, 1u)} + 2) * deflate::kChunkSize,
                  kMaxBytesInFlight);
}

core::Error CompressionPipeline::Add(zip::ZipEntryHeader header, core::IReader& content) {
  return AddWith(cutter_, std::move(header), content);
}

core::Error CompressionPipeline::AddWith(PieceCutter& cutter, zip::ZipEntryHeader header,
                                         core::IReader& content) {
  std::optional<zip::ZipEntryHeader> first_piece_header(std::move(header));
  cutter.Start(content);
  for (;;) {
    const PieceCutter::Cut piece = cutter.Next();
    if (core::Error error = Submit(std::move(first_piece_header), piece)) return error;
    first_piece_header.reset();
    if (piece.last) return piece.error;
  }
}

core::Error CompressionPipeline::AddReused(zip::ZipEntryHeader header, std::string path,
                                           PreviousPack& previous, const PreviousEntry& entry) {
  if (entry.size > deflate::kChunkSize || entry.compressed_size > MaxPieceData(entry.size)) {
    auto [source, error] = SourceFile::Open(path);
    if (error) return error;
    return Add(std::move(header), source);
  }
  const auto size = static_cast<std::size_t>(entry.size);
  if (core::Error error = MakeRoom(size)) return error;
  const PieceSpan span{entry.data_offset, entry.compressed_size, 0, entry.size, true};
  // The buffer for the data is made here, for the reason DeflateChunk gives.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(span.data_size));
  Reused reused{std::move(header), std::move(path), &previous, size, {}};
  reused.proof = pool_.Submit(
      [&body = previous.body(), span, path = reused.path, data = std::move(data)]() mutable {
        return ProvePiece(body, span, path, std::move(data));
      });
  bytes_in_flight_ += size;
  ++pieces_in_flight_;
  in_flight_.emplace_back(std::move(reused));
  return WriteFinished();
}

core::Error CompressionPipeline::Finish() {
  while (!in_flight_.empty()) {
    if (core::Error error = WriteOldest()) return error;
  }
  return zip_.Finish();
}

core::Error CompressionPipeline::Submit(std::optional<zip::ZipEntryHeader> starts_entry,
                                        const PieceCutter::Cut& cut) {
  if (core::Error error = MakeRoom(cut.data.size())) return error;
  std::vector<std::uint8_t> input(cut.data.begin(), cut.data.end());
  std::vector<std::uint8_t> dictionary(cut.dictionary.begin(), cut.dictionary.end());
  Piece piece;
  piece.starts_entry = std::move(starts_entry);
  piece.ends_entry = cut.last;
  piece.input_size = cut.data.size();
  bytes_in_flight_ += piece.input_size;
  ++pieces_in_flight_;
  // The output buffer is made here, like the input's copy, for the reason
  // DeflateChunk gives.
  std::vector<std::uint8_t> output(deflate::DeflatedRoom(cut.data.size()));
  piece.compressed =
      pool_.Submit([input = std::move(input), dictionary = std::move(dictionary),
                    ends_entry = cut.last, output = std::move(output)]() mutable {
        return deflate::DeflateChunk(input, dictionary, ends_entry, std::move(output));
      });
  in_flight_.emplace_back(std::move(piece));
  return WriteFinished();
}

core::Error CompressionPipeline::MakeRoom(std::size_t bytes) {
  // Small files make small pieces: the bound is on bytes, so that many of
  // them keep the workers busy while a large piece is at the front.
  while (!in_flight_.empty() &&
         (pieces_in_flight_ >= kMaxPiecesInFlight ||
          bytes_waiting_ + bytes_in_flight_ + bytes > max_bytes_in_flight_)) {
    if (core::Error error = WriteOldest()) return error;
  }
  return {};
}

core::Error CompressionPipeline::WriteOldest() {
  Work work = std::move(in_flight_.front());
  in_flight_.pop_front();
  --pieces_in_flight_;
  if (Piece* piece = std::get_if<Piece>(&work)) {
    bytes_in_flight_ -= piece->input_size;
    return WritePiece(*piece);
  }
  Reused& reused = std::get<Reused>(work);
  bytes_in_flight_ -= reused.input_size;
  return WriteReused(reused);
}

core::Error CompressionPipeline::WriteFinished() {
  const auto done = [](const Work& work) {
    if (const Piece* piece = std::get_if<Piece>(&work)) return IsReady(piece->compressed);
    return IsReady(std::get<Reused>(work).proof);
  };
  while (!in_flight_.empty() && done(in_flight_.front())) {
    if (core::Error error = WriteOldest()) return error;
  }
  return {};
}

core::Error CompressionPipeline::WritePiece(Piece& piece) {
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

core::Error CompressionPipeline::WriteReused(Reused& reused) {
  const PieceProof proof = reused.proof.get();  // rethrows a worker's exception
  if (!proof.proven) {
    auto [source, error] = SourceFile::Open(reused.path);
    if (error) return error;
    return WriteNow(std::move(reused.header), source);
  }
  auto [status, error] = zip_.AddEntry(reused.header);
  if (error) return error;
  if (status != zip::AddStatus::added) return {};
  if (core::Error write_error = zip_.WriteCompressed(proof.data)) return write_error;
  if (core::Error checksum_error = zip_.SetEntryChecksum(proof.crc, reused.input_size)) {
    return checksum_error;
  }
  reused.previous->CountReused();
  return {};
}

core::Error CompressionPipeline::WriteNow(zip::ZipEntryHeader header, core::IReader& content) {
  // The work in flight waits in its own queue while this entry's pieces go
  // through an empty one; its bytes still count against the bound.
  std::deque<Work> waiting = std::exchange(in_flight_, {});
  const std::size_t waiting_bytes = std::exchange(bytes_in_flight_, 0);
  const std::size_t waiting_pieces = std::exchange(pieces_in_flight_, 0);
  bytes_waiting_ += waiting_bytes;
  PieceCutter cutter;
  // As with Add, a read error leaves the entry with what was read before it.
  const core::Error read_error = AddWith(cutter, std::move(header), content);
  core::Error write_error;
  while (!write_error && !in_flight_.empty()) write_error = WriteOldest();
  bytes_waiting_ -= waiting_bytes;
  in_flight_ = std::move(waiting);
  bytes_in_flight_ = waiting_bytes;
  pieces_in_flight_ = waiting_pieces;
  return write_error ? write_error : read_error;
}

}  // namespace res::pack
