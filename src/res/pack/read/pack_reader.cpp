#include "res/pack/read/pack_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/io/iohelper.h"
#include "core/io/memory_reader_at.h"
#include "core/platform/os.h"
#include "res/pack/read/entry_name_index.h"
#include "res/pack/read/guarded.h"
#include "res/pack/read/index_out_of_range.h"
#include "res/pack/read/pack_reader_access.h"
#include "res/pack/format/frame.h"
#include "res/pack/format/unpack_failed.h"
#include "res/zip/zip_entry_stream.h"
#include "res/zip/zip_errors.h"
#include "res/zip/zip_format.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {
namespace {

// What the errors of a pack opened over a source or memory call it, having
// no path to name.
constexpr std::string_view kDataSubject = "the data";

// Deflate turns one compressed byte into at most 1032 bytes (a 258-byte
// match in two bits), so an entry's compressed data proves at most that
// many content bytes per byte it has.
constexpr std::uint64_t kMostDeflateExpansion = 1032;

// Room added when a content outgrows what its data proved; only a damaged
// entry gets there, and its reading fails soon after.
constexpr std::size_t kMinGrowth = 64 * 1024;

// The most content bytes entry `entry`, whose data begins at `data_offset`
// of a body of `body_size` bytes, can deliver without failing a check: no
// more than the directory records, and no more than the compressed bytes
// that are really there can hold.
std::uint64_t ProvableSize(const zip::ZipEntry& entry, std::uint64_t data_offset,
                           std::int64_t body_size) {
  const auto body = static_cast<std::uint64_t>(body_size);
  const std::uint64_t present =
      data_offset >= body ? 0 : std::min(entry.compressed_size, body - data_offset);
  std::uint64_t most = present;
  if (entry.method == zip::kMethodDeflate) {
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max();
    most = present > kLimit / kMostDeflateExpansion ? kLimit : present * kMostDeflateExpansion;
  }
  return std::min(entry.uncompressed_size, most);
}

// Reads `content` to its end into a buffer that starts with room for
// `expected` bytes and one more, so that the read which hears the end needs
// no new room. The buffer grows past that only as data arrives.
core::Result<std::vector<std::uint8_t>> ReadWhole(core::IReader& content, std::size_t expected) {
  std::vector<std::uint8_t> data(expected + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) data.resize(filled + std::max(filled, kMinGrowth));
    core::IoResult read = content.Read(core::MutableByteView(data).subspan(filled));
    filled += read.count;
    if (read.error.is_eof()) break;
    if (read.error) return {{}, std::move(read.error)};
  }
  data.resize(filled);
  return {std::move(data), {}};
}

// An entry's content stream that turns an exception met while reading
// into the stream's error, so that none reaches the caller. The first such
// error sticks.
class GuardedContent final : public core::IReader {
 public:
  explicit GuardedContent(std::unique_ptr<core::IReader> content) : content_(std::move(content)) {}

  core::IoResult Read(core::MutableByteView buffer) override {
    if (failure_) return {0, failure_};
    try {
      return content_->Read(buffer);
    } catch (...) {
      failure_ = UnpackFailed();
      return {0, failure_};
    }
  }

 private:
  std::unique_ptr<core::IReader> content_;
  core::Error failure_;
};

}  // namespace

struct PackReader::State {
  // The source when the reader owns it: the file it opened, or the view of
  // the caller's memory.
  std::unique_ptr<core::IReaderAt> owned_source;
  zip::ReaderWindow body;
  zip::ZipReader archive;
  std::int64_t version = 0;
  // Built by the first lookup: a reader that is only listed or read by
  // index never pays for it.
  mutable std::once_flag index_built;
  mutable EntryNameIndex index;

  const EntryNameIndex& Index() const {
    std::call_once(index_built, [this] { index = EntryNameIndex(archive.entries()); });
    return index;
  }

  // The content stream of entry `index` of the pack `state` holds (none for
  // a reader without a pack), and the most bytes it can deliver without
  // failing a check.
  struct Content {
    std::unique_ptr<core::IReader> stream;
    std::uint64_t provable_size = 0;
  };
  static core::Result<Content> OpenContent(const State* state, std::size_t index) {
    const std::size_t count = state ? state->archive.entries().size() : 0;
    if (index >= count) return {{}, IndexOutOfRange(index, count)};
    const zip::ZipEntry& entry = state->archive.entries()[index];
    auto [data_offset, error] = state->archive.DataOffset(entry);
    if (error) return {{}, std::move(error)};
    auto [stream, open_error] = zip::OpenEntryContent(state->body, entry, data_offset);
    if (open_error) return {{}, std::move(open_error)};
    return {{std::move(stream), ProvableSize(entry, data_offset, state->body.size())}, {}};
  }
};

PackReader::PackReader() = default;
PackReader::PackReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackReader::~PackReader() = default;
PackReader::PackReader(PackReader&&) noexcept = default;
PackReader& PackReader::operator=(PackReader&&) noexcept = default;

core::Result<PackReader> PackReader::Open(std::string_view path, std::int64_t held_version) {
  return Guarded<PackReader>([&]() -> core::Result<PackReader> {
    auto [file, open_error] = core::os::File::OpenRead(path);
    if (open_error) return {{}, std::move(open_error)};
    auto [info, stat_error] = file.Stat();
    if (stat_error) return {{}, std::move(stat_error)};
    auto state = std::make_unique<State>();
    state->owned_source = std::make_unique<core::os::File>(std::move(file));
    core::IReaderAt& source = *state->owned_source;
    return OpenSource(std::move(state), source, info.size, held_version, path);
  });
}

core::Result<PackReader> PackReader::Open(core::IReaderAt& source, std::int64_t size,
                                          std::int64_t held_version) {
  return Guarded<PackReader>([&] {
    return OpenSource(std::make_unique<State>(), source, size, held_version, kDataSubject);
  });
}

core::Result<PackReader> PackReader::OpenMemory(core::ByteView pack, std::int64_t held_version) {
  return Guarded<PackReader>([&] {
    auto state = std::make_unique<State>();
    state->owned_source = std::make_unique<core::MemoryReaderAt>(pack);
    core::IReaderAt& source = *state->owned_source;
    return OpenSource(std::move(state), source, static_cast<std::int64_t>(pack.size()),
                      held_version, kDataSubject);
  });
}

core::Result<PackReader> PackReader::OpenSource(std::unique_ptr<State> state,
                                                core::IReaderAt& source, std::int64_t size,
                                                std::int64_t held_version,
                                                std::string_view subject) {
  auto [version, probe_error] = ProbeFrame(source, size, subject);
  if (probe_error) return {{}, std::move(probe_error)};
  if (core::Error refusal = HeldVersionRefusal(version, held_version)) {
    return {{}, std::move(refusal)};
  }
  state->version = version;
  // The probe proved size == magic_length + 16 + body length.
  state->body = zip::ReaderWindow(source, magic_length + 8, size - magic_length - 16);
  auto [archive, error] = zip::ZipReader::Open(state->body, state->body.size());
  if (error) return {{}, std::move(error)};
  state->archive = std::move(archive);
  return {PackReader(std::move(state)), {}};
}

core::Result<std::int64_t> PackReader::ProbeVersion(std::string_view path) {
  return Guarded<std::int64_t>([&]() -> core::Result<std::int64_t> {
    auto [file, open_error] = core::os::File::OpenRead(path);
    if (open_error) return {0, std::move(open_error)};
    auto [info, stat_error] = file.Stat();
    if (stat_error) return {0, std::move(stat_error)};
    return ProbeFrame(file, info.size, path);
  });
}

const zip::ZipReader* PackReaderAccess::Archive(const PackReader& reader) {
  return reader.state_ ? &reader.state_->archive : nullptr;
}

std::int64_t PackReader::version() const { return state_ ? state_->version : 0; }

std::size_t PackReader::count() const { return state_ ? state_->archive.entries().size() : 0; }

PackEntry PackReader::entry(std::size_t index) const {
  const zip::ZipEntry& entry = state_->archive.entries()[index];
  return {entry.name, entry.uncompressed_size, entry.modified};
}

core::Result<std::size_t> PackReader::Find(std::string_view name) const {
  return Guarded<std::size_t>([&]() -> core::Result<std::size_t> {
    if (state_) {
      if (const std::optional<std::size_t> index = state_->Index().Find(name)) return {*index, {}};
    }
    return {0, core::ERR("not found: " + std::string(name), core::ErrorCode::not_found)};
  });
}

core::Result<std::vector<std::uint8_t>> PackReader::Read(std::size_t index) const {
  return Guarded<std::vector<std::uint8_t>>([&]() -> core::Result<std::vector<std::uint8_t>> {
    auto [content, error] = State::OpenContent(state_.get(), index);
    if (error) return {{}, std::move(error)};
    // No vector holds more than this, whatever the memory.
    if (content.provable_size >= std::vector<std::uint8_t>().max_size()) {
      return {{}, core::ERR("unpack failed", core::ErrorCode::out_of_memory)};
    }
    return ReadWhole(*content.stream, static_cast<std::size_t>(content.provable_size));
  });
}

core::Result<std::size_t> PackReader::ReadInto(std::size_t index,
                                               core::MutableByteView buffer) const {
  return Guarded<std::size_t>([&]() -> core::Result<std::size_t> {
    // A buffer too small is the caller's mistake, told before any reading.
    if (index < count() && entry(index).size > buffer.size()) {
      const PackEntry too_large = entry(index);
      return {0, core::ERR("read " + std::string(too_large.name) + ": the buffer holds " +
                               std::to_string(buffer.size()) + " bytes, the entry " +
                               std::to_string(too_large.size),
                           core::ErrorCode::invalid_argument)};
    }
    auto [content, error] = State::OpenContent(state_.get(), index);
    if (error) return {0, std::move(error)};
    const auto size = static_cast<std::size_t>(entry(index).size);
    auto [filled, fill_error] = core::iohelper::Fill(*content.stream, buffer.first(size));
    if (fill_error) return {0, std::move(fill_error)};
    // The content is proven only once the stream reports its end, after its
    // checks; a byte past the recorded size fails them, and the stream says
    // so.
    std::array<std::uint8_t, 1> past{};
    core::IoResult end = content.stream->Read(past);
    if (end.error.is_eof()) return {filled, {}};
    return {0, end.error ? std::move(end.error) : zip::NotValid()};
  });
}

core::Result<std::unique_ptr<core::IReader>> PackReader::OpenEntry(std::size_t index) const {
  return Guarded<std::unique_ptr<core::IReader>>(
      [&]() -> core::Result<std::unique_ptr<core::IReader>> {
        auto [content, error] = State::OpenContent(state_.get(), index);
        if (error) return {nullptr, std::move(error)};
        return {std::make_unique<GuardedContent>(std::move(content.stream)), {}};
      });
}

}  // namespace vorna::res::pack