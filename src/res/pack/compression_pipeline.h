#pragma once

// Compresses the entries of a ZIP body on worker threads while the records
// and data still reach the writer in the order the entries were added.

#include <cstddef>
#include <deque>
#include <future>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/io.h"
#include "core/thread_pool.h"
#include "res/deflate/chunk_deflate.h"
#include "res/zip/zip_writer.h"

namespace res::pack {

// Feeds a ZipWriter with entries whose data is compressed by a pool of
// `threads` worker threads, or by the calling thread itself when `threads`
// is one. The calling thread reads each entry's content in pieces of
// kChunkSize bytes and hands them to the workers; finished pieces are
// written, in the order of addition, as soon as the oldest one is done.
// The bytes written depend only on the entries, never on the number of
// threads or their timing.
//
// At most MaxBytesInFlight(threads) bytes of input, in at most
// kMaxPiecesInFlight pieces, are in flight (read but not yet written), so
// memory stays bounded whatever the sizes and number of files, and whatever
// the number of threads.
//
// Every call runs on the thread that made the pipeline. An exception a
// worker raised (std::bad_alloc, core::Fault) is rethrown on that thread by
// the call that writes the failed piece. The destructor drops the work not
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
  // earlier pieces is returned too; the pipeline then writes nothing more.
  core::Error Add(zip::ZipEntryHeader header, core::IReader& content);

  // Writes every queued entry, then finishes the ZIP body. Returns the
  // first error of the writer.
  core::Error Finish();

  // The most input read ahead of what is written: two pieces per thread and
  // two more, so that every worker has its next piece at hand, but never
  // more than kMaxBytesInFlight in all. Each piece in flight holds its input
  // and the room for its output, about as much again.
  static std::size_t MaxBytesInFlight(unsigned threads);
  static constexpr std::size_t kMaxBytesInFlight = 12 * deflate::kChunkSize;

 private:
  // A piece handed to the workers, in the order it is to be written.
  struct Piece {
    std::optional<zip::ZipEntryHeader> starts_entry;  // set on an entry's first piece
    std::future<deflate::DeflatedChunk> compressed;
    bool ends_entry = false;
    std::size_t input_size = 0;
  };

  static constexpr std::size_t kMaxPiecesInFlight = 256;

  core::Error Submit(std::optional<zip::ZipEntryHeader> starts_entry, core::ByteView data,
                     bool ends_entry);
  // Writes the oldest piece, waiting for its compression.
  core::Error WriteOldest();
  // Writes the oldest pieces for as long as they are already compressed.
  core::Error WriteFinished();

  zip::ZipWriter& zip_;
  std::size_t max_bytes_in_flight_;
  std::size_t bytes_in_flight_ = 0;
  std::vector<std::uint8_t> read_buffer_;  // one piece and one byte beyond
  std::vector<std::uint8_t> dictionary_;   // the end of the entry's last piece

  // The entry being written: whether ZipWriter took it, and its checksum.
  bool writing_entry_ = false;
  std::uint32_t entry_crc_ = 0;
  std::uint64_t entry_size_ = 0;

  // Declared last: the workers stop before the queue and buffers go.
  std::deque<Piece> in_flight_;
  core::ThreadPool pool_;
};

}  // namespace res::pack
