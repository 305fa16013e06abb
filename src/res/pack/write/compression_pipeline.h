#pragma once

// Compresses the entries of a ZIP body on worker threads while the records
// and data still reach the writer in the order the entries were added.

#include <cstddef>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/io/streams.h"
#include "core/threads/thread_pool.h"
#include "res/deflate/chunk_deflate.h"
#include "res/pack/reuse/encoder_check.h"
#include "res/pack/reuse/piece_proof.h"
#include "res/pack/reuse/previous_pack.h"
#include "res/pack/write/job_batch.h"
#include "res/pack/write/read_ahead.h"
#include "res/zip/zip_writer.h"

namespace vorna::res::pack {

// Feeds a ZipWriter with entries whose data is compressed by a pool of
// `threads` worker threads, or by the calling thread itself when `threads`
// is one; or taken from a previous pack piece by piece, once workers have
// read each piece and proven it decodes to its part of the entry's content.
// The calling thread reads each entry's content in pieces of kChunkSize
// bytes, or finds where a previous entry's pieces lie and reads their data,
// and hands them to the workers; finished work is written, in the order of
// addition, as soon as the oldest is done. The bytes written depend only on
// the entries (and the previous pack), never on the number of threads or
// their timing.
//
// Small pieces (of at most kBatchBytes of content: small files, the last
// piece of a large one) are handed over in batches, a run of consecutive
// pieces of up to kBatchBytes and kBatchPieces together, which one worker
// works through in order; the run is handed over once it is full, before
// a larger piece, and before the calling thread waits for any work.
//
// At most MaxBytesInFlight(threads) bytes of input, in at most
// kMaxPiecesInFlight pieces, are in flight (read but not yet written), so
// memory stays bounded whatever the sizes and number of files, and whatever
// the number of threads. A piece that may be reused counts as its
// content's size: its data, once read, takes about as much.
//
// Every call runs on the thread that made the pipeline. An exception a
// worker raised (std::bad_alloc, core::Fault) is rethrown on that thread by
// the call that writes the failed work. The destructor drops the work not
// yet written and joins the workers.
class CompressionPipeline {
 public:
  CompressionPipeline(zip::ZipWriter& body, unsigned threads);

  // Queues an entry whose data is everything `content` delivers, read here
  // to its end. The entry's local header is written once the entries before
  // it are complete; a name ZipWriter refuses leaves the entry out.
  //
  // On a read error the entry holds the bytes read before it and the read
  // error is returned. An error of the ZIP writer's sink met while writing
  // earlier work is returned too; the pipeline then writes nothing more.
  core::Error Add(zip::ZipEntryHeader header, core::IReader& content);

  // Lets AddReused take data from `previous`, which must stay open until
  // the pipeline is gone, once its encoder has shown itself to be this
  // packer's: the check (EncoderCheck, of files below `root` in directories
  // `may_enter` lets the walk into) starts here on the workers, beside the
  // work queued meanwhile, and no data is taken before it has decided. Once
  // only.
  void UsePrevious(PreviousPack& previous, std::string_view root, const MayEnter& may_enter);

  // Whether AddReused may still take data: a previous pack is in use and
  // its encoder check has not ruled it out yet. Never waits.
  bool MayReuse();

  // Queues an entry for the file at `path` that may take the data of
  // `entry` in the previous pack (UsePrevious). Should the encoder check
  // rule the previous pack out, the file is compressed when its turn comes.
  //
  // The entry's data is cut into its pieces here (PieceDelimiter), and
  // each piece is read and proven against the file by a worker
  // (ProvePiece), all pieces at once as far as the bounds allow. When a
  // piece's turn comes, the new pack takes exactly the bytes that were
  // proven, never a second read of the previous pack, which may have
  // changed since; and only when the piece joins the one before it: its
  // window is what that piece decoded to. So every byte taken is decoded
  // and compared, and the pieces taken form one stream of the file.
  //
  // From the first piece that is not proven, or does not join, or cannot be
  // found, the file is opened again as a SourceFile and the rest of it is
  // compressed then, as Add would and with the same errors, with what the
  // pieces before decoded to as its window; those pieces stay. Data that
  // cannot be cut at all leaves the whole file to Add at once.
  core::Error AddReused(zip::ZipEntryHeader header, std::string path, const PreviousEntry& entry);

  // Writes every queued entry, then finishes the ZIP body. Returns the
  // first error of the writer.
  core::Error Finish();

  // The most input read ahead of what is written: two pieces per thread and
  // two more, so that every worker has its next piece at hand, but never
  // more than kMaxBytesInFlight in all. Each piece in flight holds its input
  // and the room for its output, about as much again.
  static std::size_t MaxBytesInFlight(unsigned threads);
  static constexpr std::size_t kMaxBytesInFlight = 12 * deflate::kChunkSize;

  // A batch's bounds. Compressing 256 KiB at level 9 takes milliseconds,
  // a hand-off between threads microseconds, so a full batch makes the
  // hand-off cost nothing; yet the bytes in flight still hold a few batches
  // per worker, and the last batch of a walk leaves the other workers idle
  // for little time. A piece of a few bytes costs about as much to set up
  // as to compress, so a batch of them ends at kBatchPieces.
  static constexpr std::size_t kBatchBytes = 256 * 1024;
  static constexpr std::size_t kBatchPieces = 64;

 private:
  // A piece handed to the workers for compression.
  struct Piece {
    std::optional<zip::ZipEntryHeader> starts_entry;  // set on an entry's first piece
    std::future<deflate::DeflatedChunk> compressed;
    std::shared_future<void> batch;  // the end of its batch, if it was batched
    bool ends_entry = false;
    std::size_t input_size = 0;
  };

  // A piece whose data may come from the previous pack.
  struct Reused {
    std::optional<zip::ZipEntryHeader> starts_entry;  // set on an entry's first piece
    std::uint64_t entry = 0;  // tells the pieces of one entry from another's
    std::string path;
    std::uint64_t content_offset = 0;
    std::size_t input_size = 0;
    bool ends_entry = false;
    std::future<PieceProof> proof;  // nothing proven where the piece was not found
    std::shared_future<void> batch;  // the end of its batch, if it was batched
  };

  // Work in the order it is to be written.
  using Work = std::variant<Piece, Reused>;

  // Cuts an entry's content into pieces, keeping for each the end of the
  // piece before it, which the piece's compression takes as its history.
  class PieceCutter {
   public:
    struct Cut {
      core::ByteView data;
      core::ByteView dictionary;
      bool last = false;
      core::Error error;  // a read error, on the last piece
    };

    PieceCutter();
    // The first piece takes `history` (at most kDictionarySize bytes) as
    // the data before it.
    void Start(core::IReader& content, core::ByteView history = {});
    // Valid until the next call.
    Cut Next();

   private:
    core::IReader* content_ = nullptr;
    std::vector<std::uint8_t> buffer_;  // one piece and one byte beyond
    std::vector<std::uint8_t> dictionary_;
    bool started_ = false;
  };

  static constexpr std::size_t kMaxPiecesInFlight = 256;

  // Hands `fn`, the work on a piece of `content_size` bytes, to the workers:
  // into the open batch when the piece is small, whose end `batch` is then
  // set to.
  template <typename Fn>
  auto Hand(std::size_t content_size, std::shared_future<void>& batch, Fn fn);
  void HandOverBatch();

  // Queues `content` as an entry, or, without `header`, as the rest of the
  // entry being written, after `history`.
  core::Error AddWith(PieceCutter& cutter, std::optional<zip::ZipEntryHeader> header,
                      core::IReader& content, core::ByteView history = {});
  core::Error Submit(std::optional<zip::ZipEntryHeader> starts_entry,
                     const PieceCutter::Cut& piece);
  // Writes the oldest work until work of `bytes` more fits the bounds; if
  // it did not fit, until a whole batch, or `bytes` if more, does.
  core::Error MakeRoom(std::size_t bytes);
  // Queues a piece of an entry AddReused took apart: its data read here,
  // to be proven by a worker, where `span` was found; else as not proven.
  core::Error QueueReused(Reused piece, const std::optional<PieceSpan>& span);
  static bool IsDone(const Work& work);
  // Writes the oldest work, waiting for it.
  core::Error WriteOldest();
  // Writes the oldest work for as long as it is already done.
  core::Error WriteFinished();
  core::Error WritePiece(Piece& piece);
  core::Error WriteReused(Reused& reused);
  // Writes a piece's compressed bytes, starting the entry first if the
  // piece is its first, and ending it if the piece is its last.
  core::Error WriteData(std::optional<zip::ZipEntryHeader>& starts_entry, core::ByteView bytes,
                        std::uint32_t crc, std::uint64_t size, bool ends_entry);
  // Compresses and writes the file of `reused` from its piece on, in place
  // of its pieces from the previous pack.
  core::Error CompressRest(Reused& reused);
  // Compresses and writes an entry at once, ahead of the work in flight;
  // without `header`, the rest of the entry being written, after `history`.
  core::Error WriteNow(std::optional<zip::ZipEntryHeader> header, core::IReader& content,
                       core::ByteView history = {});

  zip::ZipWriter& zip_;
  std::size_t max_bytes_in_flight_;
  std::size_t bytes_in_flight_ = 0;
  // Bytes held by work that waits while WriteNow writes an entry ahead of
  // it; they count against the same bound.
  std::size_t bytes_waiting_ = 0;
  std::size_t pieces_in_flight_ = 0;
  PieceCutter cutter_;
  // Small pieces not yet handed to the workers, and their content's size.
  JobBatch batch_;
  std::size_t batch_bytes_ = 0;

  // The previous pack, its data read in large blocks, and the check of its
  // encoder; set by UsePrevious.
  PreviousPack* previous_ = nullptr;
  std::optional<ReadAhead> previous_data_;
  std::optional<EncoderCheck> encoder_check_;

  // The entry being written: whether ZipWriter took it, and its checksum.
  bool writing_entry_ = false;
  std::uint32_t entry_crc_ = 0;
  std::uint64_t entry_size_ = 0;
  // Of an entry taken from the previous pack: the end of the content its
  // pieces so far decoded to, the next piece's window.
  std::vector<std::uint8_t> entry_tail_;

  // Entries added through AddReused, counted; and the last of them whose
  // remaining pieces are no longer wanted, their file compressed instead.
  std::uint64_t reused_entries_ = 0;
  std::uint64_t abandoned_entry_ = 0;

  // Declared last: the workers stop before the queue, the buffers and the
  // encoder check go.
  std::deque<Work> in_flight_;
  core::ThreadPool pool_;
};

}  // namespace vorna::res::pack