#include "res/pack/write/compression_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/fs/source_file.h"
#include "core/io/iohelper.h"
#include "core/threads/worker_threads.h"
#include "res/pack/reuse/piece_delimiter.h"

namespace vorna::res::pack {
namespace {

template <typename T>
bool IsReady(const T& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A span of the previous pack's body whose bytes the pipeline has read into
// the buffer its proof goes on with: the proof's read of the span finds them
// in place, and copies them only into another buffer.
class ReadSpan final : public core::IReaderAt {
 public:
  ReadSpan(std::uint64_t offset, core::ByteView bytes) : offset_(offset), bytes_(bytes) {}

  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override {
    const auto at = static_cast<std::uint64_t>(offset);
    if (offset < 0 || at < offset_ || at - offset_ > bytes_.size() ||
        buffer.size() > bytes_.size() - (at - offset_)) {
      return {0, core::Error::Eof()};
    }
    const std::uint8_t* from = bytes_.data() + (at - offset_);
    if (!buffer.empty() && buffer.data() != from) {
      std::memmove(buffer.data(), from, buffer.size());
    }
    return {buffer.size(), {}};
  }

 private:
  std::uint64_t offset_;
  core::ByteView bytes_;
};

}  // namespace

CompressionPipeline::PieceCutter::PieceCutter() : buffer_(deflate::kChunkSize + 1) {}

void CompressionPipeline::PieceCutter::Start(core::IReader& content, core::ByteView history) {
  content_ = &content;
  dictionary_.assign(history.begin(), history.end());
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
  auto [filled, error] = core::iohelper::Fill(*content_, core::MutableByteView(buffer_).subspan(held));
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

template <typename Fn>
auto CompressionPipeline::Hand(std::size_t content_size, std::shared_future<void>& batch, Fn fn) {
  if (content_size > kBatchBytes) {
    // Handed over behind the batch open before it, so that work starts in
    // the order it is written.
    HandOverBatch();
    return pool_.Submit(std::move(fn));
  }
  if (batch_bytes_ + content_size > kBatchBytes) HandOverBatch();
  auto result = batch_.Add(std::move(fn));
  batch = batch_.done();
  batch_bytes_ += content_size;
  if (batch_bytes_ == kBatchBytes || batch_.size() == kBatchPieces) HandOverBatch();
  return result;
}

void CompressionPipeline::HandOverBatch() {
  batch_.HandTo(pool_);
  batch_bytes_ = 0;
}

core::Error CompressionPipeline::Add(zip::ZipEntryHeader header, core::IReader& content) {
  return AddWith(cutter_, std::move(header), content);
}

core::Error CompressionPipeline::AddWith(PieceCutter& cutter,
                                         std::optional<zip::ZipEntryHeader> header,
                                         core::IReader& content, core::ByteView history) {
  std::optional<zip::ZipEntryHeader> first_piece_header(std::move(header));
  cutter.Start(content, history);
  for (;;) {
    const PieceCutter::Cut piece = cutter.Next();
    if (core::Error error = Submit(std::move(first_piece_header), piece)) return error;
    first_piece_header.reset();
    if (piece.last) return piece.error;
  }
}

void CompressionPipeline::UsePrevious(PreviousPack& previous, std::string_view root,
                                      const MayEnter& may_enter) {
  previous_ = &previous;
  previous_data_.emplace(previous.body());
  encoder_check_.emplace(previous, root, may_enter, pool_);
}

bool CompressionPipeline::MayReuse() {
  return encoder_check_ && encoder_check_->Peek() != false;
}

core::Error CompressionPipeline::AddReused(zip::ZipEntryHeader header, std::string path,
                                           const PreviousEntry& entry) {
  PieceDelimiter pieces(*previous_data_, entry);
  std::optional<PieceSpan> span = pieces.Next();
  if (!span) {
    // Data that cannot be cut at all: the file is compressed as any other.
    auto [source, error] = core::SourceFile::Open(path);
    if (error) return error;
    return Add(std::move(header), source);
  }
  const std::uint64_t entry_number = ++reused_entries_;
  std::optional<zip::ZipEntryHeader> starts_entry(std::move(header));
  for (;;) {
    Reused piece;
    piece.starts_entry = std::exchange(starts_entry, std::nullopt);
    piece.entry = entry_number;
    piece.path = path;
    // A piece that cannot be found is queued as not proven: the rest of the
    // file is compressed when its turn comes.
    piece.content_offset = span ? span->content_offset : pieces.next_content_offset();
    piece.ends_entry = !span || span->last;
    const bool ends_entry = piece.ends_entry;
    if (core::Error error = QueueReused(std::move(piece), span)) return error;
    // The writer may have given up on the entry's pieces meanwhile.
    if (ends_entry || abandoned_entry_ == entry_number) return {};
    span = pieces.Next();
  }
}

core::Error CompressionPipeline::QueueReused(Reused piece, const std::optional<PieceSpan>& span) {
  piece.input_size = span ? static_cast<std::size_t>(span->content_size) : 0;
  if (core::Error error = MakeRoom(piece.input_size)) return error;
  // The data is read here, in pack order, and into a buffer made here, for
  // the reason DeflateChunk gives. PieceDelimiter bounded its size.
  std::vector<std::uint8_t> data(span ? static_cast<std::size_t>(span->data_size) : 0);
  if (span && !previous_data_->ReadAt(data, static_cast<std::int64_t>(span->data_offset)).error) {
    piece.proof = Hand(piece.input_size, piece.batch, [span = *span, path = piece.path,
                                                       data = std::move(data)]() mutable {
      ReadSpan read(span.data_offset, data);
      return ProvePiece(read, span, path, std::move(data));
    });
  } else {
    std::promise<PieceProof> not_found;
    not_found.set_value({});
    piece.proof = not_found.get_future();
  }
  bytes_in_flight_ += piece.input_size;
  ++pieces_in_flight_;
  in_flight_.emplace_back(std::move(piece));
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
      Hand(piece.input_size, piece.batch,
           [input = std::move(input), dictionary = std::move(dictionary), ends_entry = cut.last,
            output = std::move(output)]() mutable {
        return deflate::DeflateChunk(input, dictionary, ends_entry, std::move(output));
      });
  in_flight_.emplace_back(std::move(piece));
  return WriteFinished();
}

core::Error CompressionPipeline::MakeRoom(std::size_t bytes) {
  // Small files make small pieces: the bound is on bytes, so that many of
  // them keep the workers busy while a large piece is at the front.
  const auto fits = [&](std::size_t pieces, std::size_t more) {
    return pieces_in_flight_ + pieces <= kMaxPiecesInFlight &&
           bytes_waiting_ + bytes_in_flight_ + more <= max_bytes_in_flight_;
  };
  if (fits(1, bytes)) return {};
  // Once the bounds are met, room is made for a whole batch, so that the
  // pieces that follow reach the workers in batches again rather than one
  // by one as room comes free.
  const std::size_t room = std::max(bytes, kBatchBytes);
  while (!in_flight_.empty() && !fits(kBatchPieces, room)) {
    if (core::Error error = WriteOldest()) return error;
  }
  return {};
}

bool CompressionPipeline::IsDone(const Work& work) {
  if (const Piece* piece = std::get_if<Piece>(&work)) return IsReady(piece->compressed);
  return IsReady(std::get<Reused>(work).proof);
}

core::Error CompressionPipeline::WriteOldest() {
  if (!IsDone(in_flight_.front())) {
    // The oldest work may wait in the open batch. Batched, it is waited for
    // with its batch: one wake-up for the batch, not one for each piece.
    HandOverBatch();
    const std::shared_future<void>& batch = std::visit(
        [](const auto& oldest) -> const std::shared_future<void>& { return oldest.batch; },
        in_flight_.front());
    if (batch.valid()) batch.wait();
  }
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
  while (!in_flight_.empty() && IsDone(in_flight_.front())) {
    if (core::Error error = WriteOldest()) return error;
  }
  return {};
}

core::Error CompressionPipeline::WritePiece(Piece& piece) {
  const deflate::DeflatedChunk chunk = piece.compressed.get();  // rethrows a worker's exception
  return WriteData(piece.starts_entry, chunk.bytes, chunk.crc, chunk.input_size, piece.ends_entry);
}

core::Error CompressionPipeline::WriteReused(Reused& reused) {
  PieceProof proof = reused.proof.get();  // rethrows a worker's exception
  if (reused.entry == abandoned_entry_) return {};
  // A piece joins the one before it only where the file's bytes it took as
  // its window are those the one before decoded to; and no data is taken
  // before the encoder check has found the previous pack's encoder to be
  // this packer's.
  const bool joins = reused.starts_entry || proof.history == entry_tail_;
  if (!proof.proven || !joins || !encoder_check_->Verdict()) return CompressRest(reused);
  const bool adds_entry = reused.starts_entry.has_value();
  if (core::Error error = WriteData(reused.starts_entry, proof.data, proof.crc, reused.input_size,
                                    reused.ends_entry)) {
    return error;
  }
  if (adds_entry && !writing_entry_) {
    // ZipWriter refused the entry: its other pieces have no place.
    abandoned_entry_ = reused.entry;
    return {};
  }
  entry_tail_ = std::move(proof.tail);
  previous_->CountReusedPiece();
  return {};
}

core::Error CompressionPipeline::WriteData(std::optional<zip::ZipEntryHeader>& starts_entry,
                                           core::ByteView bytes, std::uint32_t crc,
                                           std::uint64_t size, bool ends_entry) {
  if (starts_entry) {
    auto [status, error] = zip_.AddEntry(*starts_entry);
    if (error) return error;
    writing_entry_ = status == zip::AddStatus::added;
    entry_crc_ = 0;
    entry_size_ = 0;
  }
  if (!writing_entry_) return {};
  if (core::Error error = zip_.WriteCompressed(bytes)) return error;
  // Before its first byte an entry's checksum is that of nothing, so the
  // first piece's is the entry's so far; combining would cost thousands of
  // instructions for every small file.
  entry_crc_ = entry_size_ == 0 ? crc : deflate::CombineCrc(entry_crc_, crc, size);
  entry_size_ += size;
  if (!ends_entry) return {};
  return zip_.SetEntryChecksum(entry_crc_, entry_size_);
}

core::Error CompressionPipeline::CompressRest(Reused& reused) {
  abandoned_entry_ = reused.entry;
  const bool whole = reused.starts_entry.has_value();
  // The entry ZipWriter refused has no place for the rest either.
  if (!whole && !writing_entry_) return {};
  auto [source, error] = core::SourceFile::Open(reused.path, reused.content_offset);
  if (error) return error;
  // The rest's window is what the pieces taken decoded to.
  const std::vector<std::uint8_t> history = std::exchange(entry_tail_, {});
  return WriteNow(std::move(reused.starts_entry), source,
                  whole ? core::ByteView() : core::ByteView(history));
}

core::Error CompressionPipeline::WriteNow(std::optional<zip::ZipEntryHeader> header,
                                          core::IReader& content, core::ByteView history) {
  // The work in flight waits in its own queue while this entry's pieces go
  // through an empty one; its bytes still count against the bound.
  std::deque<Work> waiting = std::exchange(in_flight_, {});
  const std::size_t waiting_bytes = std::exchange(bytes_in_flight_, 0);
  const std::size_t waiting_pieces = std::exchange(pieces_in_flight_, 0);
  bytes_waiting_ += waiting_bytes;
  PieceCutter cutter;
  // As with Add, a read error leaves the entry with what was read before it.
  const core::Error read_error = AddWith(cutter, std::move(header), content, history);
  core::Error write_error;
  while (!write_error && !in_flight_.empty()) write_error = WriteOldest();
  bytes_waiting_ -= waiting_bytes;
  in_flight_ = std::move(waiting);
  bytes_in_flight_ = waiting_bytes;
  pieces_in_flight_ = waiting_pieces;
  return write_error ? write_error : read_error;
}

}  // namespace vorna::res::pack