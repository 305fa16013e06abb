#include "res/pack/reuse/encoder_check.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/io/iohelper.h"
#include "core/platform/os.h"
#include "core/platform/path.h"
#include "res/deflate/raw_inflater.h"
#include "core/fs/source_file.h"

namespace vorna::res::pack {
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

// Whether `entry`'s data decodes to at least `prefix.size()` bytes that
// begin with `prefix`.
bool DecodesWithPrefix(core::IReaderAt& body, const PreviousEntry& entry, core::ByteView prefix) {
  deflate::RawInflater inflater;
  std::vector<std::uint8_t> input(kCompareBlock);
  std::vector<std::uint8_t> output(kCompareBlock);
  std::uint64_t fed = 0;
  std::size_t matched = 0;
  while (matched < prefix.size()) {
    if (inflater.pending() == 0) {
      if (fed == entry.compressed_size) return false;
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(input.size(), entry.compressed_size - fed));
      // PreviousPack proved the data lies inside the body, so the offset fits.
      const auto at = static_cast<std::int64_t>(entry.data_offset + fed);
      if (body.ReadAt(core::MutableByteView(input).first(n), at).error) return false;
      fed += n;
      inflater.Feed(core::ByteView(input).first(n));
    }
    const std::size_t room = std::min(output.size(), prefix.size() - matched);
    const deflate::InflateStep step = inflater.Inflate(core::MutableByteView(output).first(room));
    if (std::memcmp(output.data(), prefix.data() + matched, step.produced) != 0) return false;
    matched += step.produced;
    if (step.status == deflate::InflateStatus::end) break;
    // A stall with no input left only asks for more.
    if (step.status == deflate::InflateStatus::corrupt ||
        (step.status == deflate::InflateStatus::stalled && inflater.pending() != 0)) {
      return false;
    }
  }
  return matched == prefix.size();
}

// Whether `name`, an entry name of the previous pack, names a file below
// the root: "\" first, then elements that are neither empty nor "." nor
// "..", with no character that could lead elsewhere.
bool StaysBelowRoot(std::string_view name) {
  if (!name.starts_with(core::path::separator)) return false;
  if (name.find_first_of(std::string_view("/:\0", 3)) != std::string_view::npos) return false;
  for (std::size_t start = 1; start <= name.size();) {
    std::size_t end = name.find(core::path::separator, start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view element = name.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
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
  auto [file, open_error] = core::SourceFile::Open(path);
  if (open_error) return ProbeOutcome::unknown;
  std::vector<std::uint8_t> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, deflate::kChunkSize)));
  const auto [filled, read_error] = core::iohelper::Fill(file, piece);
  if (read_error || filled != piece.size()) return ProbeOutcome::unknown;
  const bool whole = entry.size <= deflate::kChunkSize;
  return CompareFirstPiece(body, entry, piece, deflate::DeflateChunk(piece, {}, whole));
}

EncoderCheck::EncoderCheck(PreviousPack& previous, std::string_view root, MayEnter may_enter,
                           core::ThreadPool& pool)
    : previous_(previous), root_(root), may_enter_(std::move(may_enter)), pool_(pool) {
  const std::size_t count = previous_.entry_count();
  std::string path;
  // One small file from each region, so that no part of the pack goes
  // unseen, however the encoders in it are mixed.
  constexpr std::size_t kTriesPerRegion = kMaxTries / kRegions;
  for (std::size_t region = 0; region < kRegions; ++region) {
    const std::size_t begin = count * region / kRegions;
    const std::size_t end = std::min(count * (region + 1) / kRegions, begin + kTriesPerRegion);
    for (std::size_t index = begin; index < end; ++index) {
      const std::optional<PreviousEntry> entry = Usable(index, path);
      if (!entry || entry->size > kProbeLimit) continue;
      Start(*entry, path);
      probed_in_regions_.push_back(index);
      break;
    }
  }
}

std::optional<PreviousEntry> EncoderCheck::Usable(std::size_t index, std::string& path) const {
  const std::string_view name = previous_.NameAt(index);
  if (!StaysBelowRoot(name)) return std::nullopt;
  if (may_enter_) {
    for (std::size_t end = name.find(core::path::separator, 1); end != std::string_view::npos;
         end = name.find(core::path::separator, end + 1)) {
      if (!may_enter_(std::string(name.substr(0, end)))) return std::nullopt;
    }
  }
  path = root_;
  path += name;
  auto [info, error] = core::os::Stat(path);
  if (error || !info.is_regular()) return std::nullopt;
  return previous_.Find(std::string(name), info.size, info.modified);
}

void EncoderCheck::Start(const PreviousEntry& entry, const std::string& path) {
  Probe probe;
  probe.evidence = std::min<std::uint64_t>(entry.size, deflate::kChunkSize);
  probe.outcome = pool_.Submit(
      [&body = previous_.body(), entry, path] { return ProbeFile(body, entry, path); });
  probes_.push_back(std::move(probe));
}

bool EncoderCheck::StartFurther() {
  further_ = true;
  // Probes enough to make up the evidence missing, should each find the
  // same bytes: a probe after another would not have gone further.
  std::uint64_t claimed = evidence_;
  const std::size_t count = previous_.entry_count();
  std::string path;
  while (next_index_ < count && tries_ < kMaxTries && claimed < kEvidence) {
    const std::size_t index = next_index_++;
    if (std::find(probed_in_regions_.begin(), probed_in_regions_.end(), index) !=
        probed_in_regions_.end()) {
      continue;
    }
    ++tries_;
    const std::optional<PreviousEntry> entry = Usable(index, path);
    if (!entry) continue;
    claimed += std::min<std::uint64_t>(entry->size, deflate::kChunkSize);
    Start(*entry, path);
  }
  return !probes_.empty();
}

std::optional<bool> EncoderCheck::Settle(bool wait) {
  while (!verdict_) {
    if (probes_.empty()) {
      // Every region is counted, or every probe the further round started.
      if (evidence_ >= kEvidence) {
        verdict_ = true;
      } else if (!StartFurther()) {
        verdict_ = false;
      }
      continue;
    }
    Probe& probe = probes_.front();
    if (!wait && probe.outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      break;
    }
    const ProbeOutcome outcome = probe.outcome.get();  // rethrows a worker's exception
    const std::uint64_t evidence = probe.evidence;
    probes_.pop_front();
    if (outcome == ProbeOutcome::other) {
      verdict_ = false;
    } else if (outcome == ProbeOutcome::same) {
      evidence_ += evidence;
      if (further_ && evidence_ >= kEvidence) verdict_ = true;
    }
  }
  // Probes started beyond the verdict count for nothing.
  if (verdict_) probes_.clear();
  return verdict_;
}

}  // namespace vorna::res::pack