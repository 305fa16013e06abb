#include "res/pack/reuse/previous_pack.h"

#include <exception>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/platform/os.h"
#include "res/pack/format/pack_body.h"
#include "res/zip/dos_time.h"
#include "res/zip/zip_format.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

struct PreviousPack::State {
  std::unique_ptr<core::IReaderAt> file;
  PackBody pack;  // reads `file`
  // Entry names to their place in the reader's list; the first of equal
  // names counts.
  std::unordered_map<std::string_view, std::size_t> by_name;
};

PreviousPack::PreviousPack() = default;
PreviousPack::PreviousPack(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreviousPack::~PreviousPack() = default;
PreviousPack::PreviousPack(PreviousPack&&) noexcept = default;
PreviousPack& PreviousPack::operator=(PreviousPack&&) noexcept = default;

PreviousPack PreviousPack::Open(const std::string& path) {
  // Only a regular file is read: a named pipe is refused without waiting
  // for a writer.
  auto [opened, open_error] = core::os::File::OpenRegular(path);
  if (open_error) return {};
  return Open(std::make_unique<core::os::File>(std::move(opened.file)), opened.info.size);
}

PreviousPack PreviousPack::Open(std::unique_ptr<core::IReaderAt> file, std::int64_t size) {
  try {
    auto state = std::make_unique<State>();
    state->file = std::move(file);
    // Whatever its version, a pack is a source of data: only a file that
    // is no pack (version 0) is refused.
    constexpr std::int64_t kHoldsNone = std::numeric_limits<std::int64_t>::min();
    if (OpenPackBody(*state->file, size, kHoldsNone, state->pack)) return {};
    const std::vector<zip::ZipEntry>& entries = state->pack.archive.entries();
    state->by_name.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) state->by_name.emplace(entries[i].name, i);
    return PreviousPack(std::move(state));
  } catch (const std::exception&) {
    // Whatever it holds (a directory too large for memory, say), a pack
    // that cannot be taken in is not used.
    return {};
  }
}

std::optional<PreviousEntry> PreviousPack::Find(const std::string& name, std::int64_t size,
                                                core::Instant modified) const {
  if (!state_ || size < 0) return std::nullopt;
  const auto found = state_->by_name.find(name);
  if (found == state_->by_name.end()) return std::nullopt;
  const zip::ZipEntry& entry = state_->pack.archive.entries()[found->second];
  if (entry.method != zip::kMethodDeflate || entry.is_directory() ||
      entry.uncompressed_size != static_cast<std::uint64_t>(size) ||
      entry.modified.instant.seconds != zip::ToExtendedTimestamp(modified)) {
    return std::nullopt;
  }
  auto [data_offset, error] = state_->pack.archive.DataOffset(entry);
  const auto body_size = static_cast<std::uint64_t>(state_->pack.window.size());
  if (error || data_offset > body_size || entry.compressed_size > body_size - data_offset) {
    return std::nullopt;
  }
  return PreviousEntry{data_offset, entry.compressed_size, entry.uncompressed_size, entry.crc32};
}

std::size_t PreviousPack::entry_count() const {
  return state_ ? state_->pack.archive.entries().size() : 0;
}

std::string_view PreviousPack::NameAt(std::size_t index) const {
  return state_->pack.archive.entries().at(index).name;
}

core::IReaderAt& PreviousPack::body() { return state_->pack.window; }

void PreviousPack::Close() { state_.reset(); }

}  // namespace vorna::res::pack