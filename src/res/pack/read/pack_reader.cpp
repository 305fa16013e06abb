#include "vorna-pack/pack_reader.h"

#include <algorithm>
#include <array>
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
#include "res/pack/format/pack_body.h"
#include "res/pack/format/unpack_failed.h"
#include "res/zip/zip_errors.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {
namespace {

// What the errors of a pack opened over a source or memory call it, having
// no path to name.
constexpr std::string_view kDataSubject = "the data";

// The room a whole read starts with; it doubles as the content arrives.
constexpr std::size_t kFirstRoom = 64 * 1024;

// Reads `content`, whose directory claims `claimed` bytes, to its end. The
// buffer starts small and doubles as bytes arrive, so that memory follows
// what the data proves rather than what the directory claims. It never
// grows past the claim and one byte more: the read that hears the end, or
// the one that finds the content too long, needs room for one byte.
core::Result<std::vector<std::uint8_t>> ReadWhole(core::IReader& content, std::uint64_t claimed) {
  std::vector<std::uint8_t> data;
  const std::size_t most = data.max_size();
  const std::size_t cap = claimed >= most ? most : static_cast<std::size_t>(claimed) + 1;
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      // Only a content larger than memory can address gets here.
      if (filled == cap) return {{}, core::ERR("unpack failed", core::ErrorCode::out_of_memory)};
      data.resize(std::min(cap, std::max(kFirstRoom, filled <= cap / 2 ? filled * 2 : cap)));
    }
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
  PackBody pack;
  // Reads nothing before the first lookup: a reader that is only listed or
  // read by index never pays for it.
  std::optional<EntryNameIndex> index;

  // The reader of the pack `source` holds, `size` bytes, opened into
  // `state`; errors name the pack `subject`.
  static core::Result<PackReader> Open(std::unique_ptr<State> state, core::IReaderAt& source,
                                       std::int64_t size, std::int64_t held_version,
                                       std::string_view subject);

  // The content stream of entry `index` of the pack `state` holds (none for
  // a reader without a pack).
  static core::Result<std::unique_ptr<core::IReader>> OpenContent(const State* state,
                                                                  std::size_t index) {
    const std::size_t count = state ? state->pack.archive.count() : 0;
    if (index >= count) return {nullptr, IndexOutOfRange(index, count)};
    return state->pack.archive.OpenEntry(index);
  }
};

PackReader::PackReader() = default;
PackReader::PackReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackReader::~PackReader() = default;
PackReader::PackReader(PackReader&&) noexcept = default;
PackReader& PackReader::operator=(PackReader&&) noexcept = default;

core::Result<PackReader> PackReader::Open(std::string_view path, std::int64_t held_version) {
  return Guarded<PackReader>([&]() -> core::Result<PackReader> {
    auto [opened, open_error] = core::os::File::OpenRegular(path);
    if (open_error) return {{}, std::move(open_error)};
    auto state = std::make_unique<State>();
    state->owned_source = std::make_unique<core::os::File>(std::move(opened.file));
    core::IReaderAt& source = *state->owned_source;
    return State::Open(std::move(state), source, opened.info.size, held_version, path);
  });
}

core::Result<PackReader> PackReader::Open(core::IReaderAt& source, std::int64_t size,
                                          std::int64_t held_version) {
  return Guarded<PackReader>([&] {
    return State::Open(std::make_unique<State>(), source, size, held_version, kDataSubject);
  });
}

core::Result<PackReader> PackReader::OpenMemory(core::ByteView pack, std::int64_t held_version) {
  return Guarded<PackReader>([&] {
    auto state = std::make_unique<State>();
    state->owned_source = std::make_unique<core::MemoryReaderAt>(pack);
    core::IReaderAt& source = *state->owned_source;
    return State::Open(std::move(state), source, static_cast<std::int64_t>(pack.size()),
                      held_version, kDataSubject);
  });
}

core::Result<PackReader> PackReader::State::Open(std::unique_ptr<State> state,
                                                 core::IReaderAt& source, std::int64_t size,
                                                 std::int64_t held_version,
                                                 std::string_view subject) {
  if (core::Error error = OpenPackBody(source, size, held_version, state->pack, subject)) {
    return {{}, std::move(error)};
  }
  const zip::ZipReader& archive = state->pack.archive;
  state->index.emplace(archive.count(), [&archive](std::size_t i) { return archive.name(i); });
  return {PackReader(std::move(state)), {}};
}

core::Result<std::int64_t> PackReader::ProbeVersion(std::string_view path) {
  return Guarded<std::int64_t>([&]() -> core::Result<std::int64_t> {
    auto [opened, open_error] = core::os::File::OpenRegular(path);
    if (open_error) return {0, std::move(open_error)};
    return ProbeFrame(opened.file, opened.info.size, path);
  });
}

const zip::ZipReader* PackReaderAccess::Archive(const PackReader& reader) {
  return reader.state_ ? &reader.state_->pack.archive : nullptr;
}

std::int64_t PackReader::version() const { return state_ ? state_->pack.version : 0; }

std::size_t PackReader::count() const { return state_ ? state_->pack.archive.count() : 0; }

PackEntry PackReader::entry(std::size_t index) const {
  const zip::ZipEntry entry = state_->pack.archive.entry(index);
  return {entry.name, entry.uncompressed_size, entry.modified.instant.seconds};
}

core::Result<std::size_t> PackReader::Find(std::string_view name) const {
  return Guarded<std::size_t>([&]() -> core::Result<std::size_t> {
    if (state_) {
      if (const std::optional<std::size_t> index = state_->index->Find(name)) return {*index, {}};
    }
    return {0, core::ERR("not found: " + std::string(name), core::ErrorCode::not_found)};
  });
}

core::Result<std::vector<std::uint8_t>> PackReader::Read(std::size_t index) const {
  return Guarded<std::vector<std::uint8_t>>([&]() -> core::Result<std::vector<std::uint8_t>> {
    auto [content, error] = State::OpenContent(state_.get(), index);
    if (error) return {{}, std::move(error)};
    return ReadWhole(*content, entry(index).size);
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
    auto [filled, fill_error] = core::iohelper::Fill(*content, buffer.first(size));
    if (fill_error) return {0, std::move(fill_error)};
    // The content is proven only once the stream reports its end, after its
    // checks; a byte past the recorded size fails them, and the stream says
    // so.
    std::array<std::uint8_t, 1> past{};
    core::IoResult end = content->Read(past);
    if (end.error.is_eof()) return {filled, {}};
    return {0, end.error ? std::move(end.error) : zip::NotValid()};
  });
}

core::Result<std::unique_ptr<core::IReader>> PackReader::OpenEntry(std::size_t index) const {
  return Guarded<std::unique_ptr<core::IReader>>(
      [&]() -> core::Result<std::unique_ptr<core::IReader>> {
        auto [content, error] = State::OpenContent(state_.get(), index);
        if (error) return {nullptr, std::move(error)};
        return {std::make_unique<GuardedContent>(std::move(content)), {}};
      });
}

}  // namespace vorna::res::pack