#include "res/pack/reuse/previous_pack.h"

#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include "core/platform/os.h"
#include "res/pack/format/pack_body.h"
#include "res/pack/read/entry_table.h"
#include "res/zip/dos_time.h"
#include "res/zip/zip_format.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

struct PreviousPack::State {
  std::unique_ptr<core::IReaderAt> file;
  PackBody pack;  // reads `file`
  // The entries by their names as stored.
  EntryTable by_name;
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
    const zip::ZipReader& archive = state->pack.archive;
    if (archive.count() > EntryTable::kMostEntries) return {};
    state->by_name = EntryTable(archive.count());
    for (std::size_t i = 0; i < archive.count(); ++i) state->by_name.Insert(HashName(archive.name(i)), i);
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
  const zip::ZipReader& archive = state_->pack.archive;
  // The first of equal names counts.
  std::optional<std::size_t> found;
  state_->by_name.ForEachCandidate(HashName(name), [&](std::size_t index) {
    if ((!found || index < *found) && archive.name(index) == name) found = index;
  });
  if (!found) return std::nullopt;
  const zip::ZipEntry entry = archive.entry(*found);
  if (entry.method != zip::kMethodDeflate || entry.is_directory() ||
      entry.uncompressed_size != static_cast<std::uint64_t>(size) ||
      entry.modified.instant.seconds != zip::ToExtendedTimestamp(modified)) {
    return std::nullopt;
  }
  auto [data_offset, error] = archive.DataOffset(*found);
  const auto body_size = static_cast<std::uint64_t>(state_->pack.window.size());
  if (error || data_offset > body_size || entry.compressed_size > body_size - data_offset) {
    return std::nullopt;
  }
  return PreviousEntry{data_offset, entry.compressed_size, entry.uncompressed_size, entry.crc32};
}

std::size_t PreviousPack::entry_count() const {
  return state_ ? state_->pack.archive.count() : 0;
}

std::string_view PreviousPack::NameAt(std::size_t index) const {
  return state_->pack.archive.name(index);
}

core::IReaderAt& PreviousPack::body() { return state_->pack.window; }

void PreviousPack::Close() { state_.reset(); }

}  // namespace vorna::res::pack