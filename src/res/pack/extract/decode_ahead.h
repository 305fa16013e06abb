#pragma once

// Reads and checks the entries of an archive on threads of their own, ahead
// of the thread that consumes them, so that inflating entries overlaps with
// whatever the consumer does with the ones before.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/io/streams.h"
#include "core/threads/ordered_ahead.h"
#include "core/threads/thread_annotations.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

// `decoders` threads take the entries of `archive` from `first` to before
// `end`, in central directory order, one whole entry at a time
// (core::OrderedAhead), and read each content stream to its end in pieces
// of up to kPieceSize bytes, which wait in memory until the consumer reads
// them. The entry the consumer is on may hold up to
// kCurrentBytes; all the entries after it together up to kAheadBytes, and
// no more than kAheadEntries of them are taken ahead (empty entries hold no
// bytes, but each costs its bookkeeping). A decoder waits while its entry
// has no room, or before taking one more, so memory stays bounded whatever
// the entry sizes and counts, and the entry being consumed always makes
// progress.
//
// Each side is woken only by what it waits for: the consumer by its own
// entry, a decoder by room for its entry or, once the entries taken ahead
// have reached kAheadEntries, by kRefillEntries of them being consumed.
// Many tiny entries then cost a few wake-ups each, however many decoders
// wait.
//
// What the consumer sees is what reading the archive on its own thread
// would give, in the same order: for each entry, the error of opening it,
// or a stream of its bytes that ends with Eof for a complete, correct
// content or with the reader's error. An exception a decoder meets
// (core::Fault, std::bad_alloc) is rethrown on the consumer's thread by the
// read that reaches it, never ends the process; what the consumer leaves
// unread is dropped unseen.
//
// All calls come from the thread that made the object. The destructor stops
// the decoders and joins them; the archive and its source must outlive the
// object, and the source must allow reads from several threads at once.
class DecodeAhead {
 public:
  static constexpr std::size_t kPieceSize = 256 * 1024;
  static constexpr std::size_t kCurrentBytes = 4 * kPieceSize;
  static constexpr std::size_t kAheadBytes = 32 * 1024 * 1024;
  static constexpr std::size_t kAheadEntries = 1024;
  static constexpr std::size_t kRefillEntries = 64;

  // Starts the decoders (at least one) for the entries from `first` to
  // before `end`. Throws std::system_error when a thread cannot be started,
  // after joining those that were.
  DecodeAhead(const zip::ZipReader& archive, std::size_t first, std::size_t end,
              unsigned decoders);
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // The content of the next entry, in order, once per entry: a stream valid
  // until the next call, or the error of opening the entry. Whatever the
  // consumer left unread of the previous entry is dropped.
  core::Result<core::IReader*> OpenNext() EXCLUDES(ahead_.mutex());

 private:
  using Buffer = std::unique_ptr<std::uint8_t[]>;

  struct Piece {
    Buffer buffer;
    std::size_t count = 0;  // bytes of content in `buffer`
    std::size_t size = 0;   // bytes `buffer` holds, as counted against the limits
  };

  // One claimed entry and what its decoder has delivered.
  struct Slot {
    std::deque<Piece> pieces;
    std::size_t bytes = 0;  // sizes of `pieces`
    bool finished = false;  // nothing more comes
    bool opened = true;
    core::Error outcome;  // once finished: Eof, or the read or open error
    std::exception_ptr fault;
  };

  using Ahead = core::OrderedAhead<Slot>;

  // The consumer's view of the current entry's content.
  class Content final : public core::IReader {
   public:
    explicit Content(DecodeAhead& owner) : owner_(owner) {}
    core::IoResult Read(core::MutableByteView out) override;
    void Start();
    // Gives back the piece it holds; reads end with what they last ended.
    void Release();

   private:
    DecodeAhead& owner_;
    Piece piece_;
    std::size_t used_ = 0;  // bytes of piece_ already delivered
    bool ended_ = true;
    core::Error outcome_;  // once ended: Eof or the error that ended it
  };

  void Decode();
  // Decodes entry `index`; false when the consumer has gone.
  bool DecodeEntry(std::size_t index, Buffer& scratch);
  // Hands a piece of entry `index` to the consumer once it has room; false
  // when the consumer has gone.
  bool Deliver(std::size_t index, Piece piece) EXCLUDES(ahead_.mutex());
  void Finish(std::size_t index, core::Error outcome, bool opened, std::exception_ptr fault)
      EXCLUDES(ahead_.mutex());

  // The current entry, once it has a piece or is finished.
  Slot& WaitForCurrent(Ahead::Lock& lock) REQUIRES(ahead_.mutex());
  // The next piece of the current entry, waiting for it. Once the entry is
  // finished: an empty piece and its outcome, or the decoder's exception
  // rethrown.
  Piece NextPiece(core::Error& outcome) EXCLUDES(ahead_.mutex());
  // Moves on to the next entry once the current one is finished, dropping
  // what is left of it.
  void Advance() EXCLUDES(ahead_.mutex());
  void Recycle(Piece piece) EXCLUDES(ahead_.mutex());
  void KeepSpare(Piece piece) REQUIRES(ahead_.mutex());
  Buffer TakeBuffer() EXCLUDES(ahead_.mutex());

  const zip::ZipReader& archive_;
  // Bytes held for the entries after the current one.
  std::size_t ahead_bytes_ GUARDED_BY(ahead_.mutex()) = 0;
  std::vector<Buffer> spare_ GUARDED_BY(ahead_.mutex());  // full-size buffers for reuse
  // The consumer's own:
  bool consuming_ = false;       // it has opened an entry
  Content content_{*this};

  Ahead ahead_;  // last: its decoders stop before anything else goes
};

}  // namespace vorna::res::pack
