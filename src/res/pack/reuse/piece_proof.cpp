#include "res/pack/reuse/piece_proof.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/fs/source_file.h"
#include "core/io/iohelper.h"
#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"
#include "res/deflate/chunk_deflate.h"
#include "res/deflate/raw_inflater.h"

namespace vorna::res::pack {
namespace {

// Decoded data and content are compared in blocks of this size.
constexpr std::size_t kBlock = 128 * 1024;

// Calls of inflate in a row that may take no byte in and give none out.
constexpr int kMaxIdleCalls = 64;

// A raw Deflate decoder and the blocks a comparison works in.
struct Decoder {
  deflate::RawInflater inflater;
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(kBlock);
  std::vector<std::uint8_t> expected = std::vector<std::uint8_t>(kBlock);
};

// Decoders kept for reuse: made anew for every piece, their allocation and
// first touch would cost more than comparing a small file. There are never
// more than the proofs that ran at once. A pool rather than one decoder per
// thread: the MinGW runtime may free a thread_local object's storage before
// its destructor runs at thread exit.
class DecoderPool {
 public:
  // A decoder for one proof, given back to the pool when it goes.
  class Lease {
   public:
    Lease(DecoderPool& pool, std::unique_ptr<Decoder> decoder)
        : pool_(pool), decoder_(std::move(decoder)) {}
    ~Lease() { pool_.GiveBack(std::move(decoder_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Decoder& operator*() const { return *decoder_; }

   private:
    DecoderPool& pool_;
    std::unique_ptr<Decoder> decoder_;
  };

  Lease Take() EXCLUDES(mutex_) {
    {
      const core::MutexLock lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Decoder> decoder = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(decoder));
      }
    }
    return Lease(*this, std::make_unique<Decoder>());
  }

 private:
  // A decoder the pool has no room to keep is dropped.
  void GiveBack(std::unique_ptr<Decoder> decoder) noexcept EXCLUDES(mutex_) {
    const core::MutexLock lock(mutex_);
    try {
      idle_.push_back(std::move(decoder));
    } catch (const std::bad_alloc&) {
    }
  }

  core::Mutex mutex_;
  std::vector<std::unique_ptr<Decoder>> idle_ GUARDED_BY(mutex_);
};

DecoderPool& Decoders() {
  static DecoderPool pool;
  return pool;
}

// Whether `file` holds nothing more.
bool AtEnd(core::IReader& file) {
  std::uint8_t beyond = 0;
  const auto [filled, error] = core::iohelper::Fill(file, core::MutableByteView(&beyond, 1));
  return !error && filled == 0;
}

// Decodes `data`, with the decoder set up for it, and compares what it
// gives with what `content` delivers. Fills in everything of `proof` but
// its data and history.
bool Compare(Decoder& decoder, const PieceSpan& span, core::ByteView data, core::IReader& content,
             PieceProof& proof) {
  deflate::RawInflater& inflater = decoder.inflater;
  inflater.Feed(data);
  // Where the tail begins: the next piece's history, so none for the last.
  const std::uint64_t tail_from =
      span.last ? span.content_size
                : span.content_size - std::min<std::uint64_t>(span.content_size,
                                                              deflate::kDictionarySize);
  uLong crc = 0;
  std::uint64_t decoded = 0;
  int idle_calls = 0;
  for (;;) {
    const std::size_t input_before = inflater.pending();
    // Stopping at every block's end finds where a piece may end.
    const deflate::InflateStep step =
        inflater.Inflate(decoder.output, deflate::InflateStop::at_block_end);
    // A stall: no progress was possible, the data ended before the piece.
    if (step.status == deflate::InflateStatus::corrupt ||
        step.status == deflate::InflateStatus::stalled) {
      return false;
    }
    const std::size_t produced = step.produced;
    if (produced > span.content_size - decoded) return false;
    if (produced > 0) {
      const core::MutableByteView expected = core::MutableByteView(decoder.expected).first(produced);
      const auto [filled, error] = core::iohelper::Fill(content, expected);
      if (error || filled != produced ||
          std::memcmp(decoder.output.data(), expected.data(), produced) != 0) {
        return false;
      }
      crc = crc32_z(crc, expected.data(), produced);
      if (decoded + produced > tail_from) {
        const auto skip = static_cast<std::ptrdiff_t>(decoded < tail_from ? tail_from - decoded : 0);
        proof.tail.insert(proof.tail.end(), expected.begin() + skip, expected.end());
      }
      decoded += produced;
    }
    if (step.status == deflate::InflateStatus::end) {
      if (!span.last || inflater.pending() != 0 || decoded != span.content_size) return false;
      if (!AtEnd(content)) return false;
      break;
    }
    const deflate::BlockPosition position = inflater.position();
    if (inflater.pending() == 0 && position.after_block_end && !span.last) {
      // The piece ends here; the next one begins with a block of its own on
      // the next byte.
      if (decoded != span.content_size || position.unused_bits != 0 || position.in_final_block) {
        return false;
      }
      break;
    }
    // With input and room at hand zlib always moves, though a call may only
    // use bits it holds already (a block's end code, say): it then takes no
    // byte in and gives none out. More such calls in a row than its bits
    // could feed mean it is stuck.
    idle_calls = produced == 0 && inflater.pending() == input_before ? idle_calls + 1 : 0;
    if (idle_calls > kMaxIdleCalls) return false;
  }
  proof.crc = static_cast<std::uint32_t>(crc);
  return true;
}

}  // namespace

std::uint64_t MaxPieceData(std::uint64_t content_size) {
  return content_size + content_size / 8 + 64;
}

PieceProof ProvePiece(core::IReaderAt& body, const PieceSpan& span, const std::string& path,
                      std::vector<std::uint8_t> data) {
  if (span.data_size > MaxPieceData(span.content_size)) return {};
  PieceProof proof;
  proof.data = std::move(data);
  proof.data.resize(static_cast<std::size_t>(span.data_size));
  // PreviousPack proved the data lies inside the body, so the offset fits.
  if (body.ReadAt(proof.data, static_cast<std::int64_t>(span.data_offset)).error) return {};

  const std::uint64_t history_size =
      std::min<std::uint64_t>(span.content_offset, deflate::kDictionarySize);
  auto [file, open_error] = core::SourceFile::Open(path, span.content_offset - history_size);
  if (open_error) return {};
  proof.history.resize(static_cast<std::size_t>(history_size));
  if (const auto [filled, error] = core::iohelper::Fill(file, proof.history);
      error || filled != proof.history.size()) {
    return {};
  }

  const DecoderPool::Lease lease = Decoders().Take();
  Decoder& decoder = *lease;
  decoder.inflater.Restart(proof.history);
  proof.proven = Compare(decoder, span, proof.data, file, proof);
  if (!proof.proven) return {};
  return proof;
}

}  // namespace vorna::res::pack