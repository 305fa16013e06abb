// libFuzzer entry for PackReader and the C interface over it. Each input is
// opened as a pack held in memory; every entry is then looked up by its
// name, and by that name with the other separator, and read whole and as a
// stream. The C interface opens the same input and must tell the same:
// version, entries, lookups, each read's and each C stream's content or
// status, and where vorna_pack_verify finds the first bad entry. Besides
// crashes, sanitizer reports, hangs and oversized allocations, findings
// are: a pack that opens although two of its entries share bytes, a lookup
// that misses a listed name the unpacker would write or finds an entry
// that lands elsewhere, two reads disagreeing, or the C interface telling
// otherwise than the reader.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capi/status.h"
#include "core/io/memory_reader_at.h"
#include "res/pack/format/pack_body.h"
#include "res/pack/read/entry_name_index.h"
#include "vorna-pack/pack_reader.h"
#include "vorna-pack/vorna_pack.h"

namespace {

// The most entries read per input, so that an input listing thousands of
// entries still runs quickly.
constexpr std::size_t kMostEntriesRead = 64;

// The largest entry the C interface reads: it needs a buffer of the size the
// directory claims, which an input may make as large as it likes.
constexpr std::uint64_t kMostBytesReadThroughC = 1 << 20;

[[noreturn]] void Finding() { __builtin_trap(); }

// `name` with each "\" turned into "/" and each "/" into "\".
std::string OtherSeparators(std::string_view name) {
  std::string other(name);
  for (char& c : other) {
    if (c == '\\') {
      c = '/';
    } else if (c == '/') {
      c = '\\';
    }
  }
  return other;
}

// The content of entry `index` read as a stream in small pieces, or
// nothing when a read fails.
bool ReadStream(const vorna::PackReader& pack, std::size_t index,
                std::vector<std::uint8_t>& out) {
  auto [stream, error] = pack.OpenEntry(index);
  if (error) return false;
  std::array<std::uint8_t, 1000> piece{};
  for (;;) {
    const vorna::core::IoResult read = stream->Read(piece);
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(read.count));
    if (read.error.is_eof()) return true;
    if (read.error) return false;
  }
}

// Whether the C interface, opening the same `data`, tells what `pack`
// tells, which `reads` holds the outcome of reading each entry from.
struct EntryRead {
  std::vector<std::uint8_t> content;
  vorna::core::Error error;
};

// Entry `index` of `c_pack` read through a C stream in small pieces must
// give what the reader gave: the content, or the status and text of its
// failure.
void CompareStream(vorna_pack* c_pack, std::size_t index, const EntryRead& read) {
  vorna_pack_stream* stream = nullptr;
  vorna_pack_status status = vorna_pack_stream_open(c_pack, index, &stream);
  std::vector<std::uint8_t> content;
  std::array<std::uint8_t, 1000> piece{};
  std::size_t length = 1;
  while (status == VORNA_PACK_OK && length > 0) {
    status = vorna_pack_stream_read(stream, piece.data(), piece.size(), &length);
    content.insert(content.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(length));
  }
  vorna_pack_stream_close(stream);
  if (status != vorna::capi::StatusOf(read.error.code())) Finding();
  if (status == VORNA_PACK_OK && content != read.content) Finding();
  if (status != VORNA_PACK_OK && vorna_pack_last_error() != read.error.message()) Finding();
}

// vorna_pack_verify on `c_pack`, all of whose entries `reads` holds, must
// fail where the first of them failed, or pass.
void CompareVerify(vorna_pack* c_pack, const std::vector<EntryRead>& reads) {
  std::size_t bad_index = reads.size();
  const vorna_pack_status verified = vorna_pack_verify(c_pack, &bad_index);
  const auto first_bad =
      std::find_if(reads.begin(), reads.end(), [](const EntryRead& read) { return bool(read.error); });
  if (first_bad == reads.end()) {
    if (verified != VORNA_PACK_OK) Finding();
    return;
  }
  if (verified != vorna::capi::StatusOf(first_bad->error.code()) ||
      bad_index != static_cast<std::size_t>(first_bad - reads.begin())) {
    Finding();
  }
}
void CompareWithTheCInterface(const std::uint8_t* data, std::size_t size,
                              const vorna::PackReader& pack,
                              const std::vector<EntryRead>& reads) {
  vorna_pack* c_pack = nullptr;
  if (vorna_pack_open_memory(data, size, 0, &c_pack) != VORNA_PACK_OK) Finding();
  if (vorna_pack_version(c_pack) != pack.version() || vorna_pack_count(c_pack) != pack.count()) {
    Finding();
  }
  std::vector<std::uint8_t> buffer;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    vorna_pack_entry entry{};
    const char* name = nullptr;
    std::size_t length = 0;
    if (vorna_pack_entry_at(c_pack, i, &entry) != VORNA_PACK_OK ||
        vorna_pack_entry_name(c_pack, i, &name, &length) != VORNA_PACK_OK ||
        std::string_view(name, length) != pack.entry(i).name || entry.name != name ||
        entry.size != pack.entry(i).size) {
      Finding();
    }
    CompareStream(c_pack, i, reads[i]);
    std::size_t index = 0;
    const vorna_pack_status found = vorna_pack_find(c_pack, entry.name, &index);
    const auto [cpp_index, cpp_error] = pack.Find(entry.name);
    if (found != vorna::capi::StatusOf(cpp_error.code()) || (!cpp_error && index != cpp_index)) Finding();
    if (entry.size > kMostBytesReadThroughC) continue;
    buffer.assign(static_cast<std::size_t>(entry.size), 0);
    const vorna_pack_status read = vorna_pack_read(c_pack, i, buffer.data(), buffer.size());
    if (read != vorna::capi::StatusOf(reads[i].error.code())) Finding();
    if (read == VORNA_PACK_OK && buffer != reads[i].content) Finding();
    if (read != VORNA_PACK_OK && vorna_pack_last_error() != reads[i].error.message()) Finding();
  }
  if (reads.size() == pack.count()) CompareVerify(c_pack, reads);
  vorna_pack_close(c_pack);
}

// Whether the entries of the pack in `data`, which PackReader opened, share
// no bytes: taken in the order of their local header offsets, each one's
// local header, its name as the directory gives it and its compressed data
// end at or before the next one's local header, and the last one's within
// the body; so does the data where its own local header puts it.
void CheckNoEntriesOverlap(const std::uint8_t* data, std::size_t size) {
  vorna::core::MemoryReaderAt source(vorna::core::ByteView(data, size));
  vorna::res::pack::PackBody body;
  if (OpenPackBody(source, source.size(), 0, body)) Finding();
  const vorna::res::zip::ZipReader& archive = body.archive;
  std::vector<std::pair<vorna::res::zip::ZipEntry, std::size_t>> order;
  for (std::size_t i = 0; i < archive.count(); ++i) order.emplace_back(archive.entry(i), i);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first.local_header_offset < b.first.local_header_offset;
  });
  for (std::size_t k = 0; k < order.size(); ++k) {
    const vorna::res::zip::ZipEntry& entry = order[k].first;
    const std::int64_t limit =
        k + 1 < order.size() ? order[k + 1].first.local_header_offset : body.window.size();
    const std::int64_t at = entry.local_header_offset;
    if (at < 0 || at > limit) Finding();
    const auto room = static_cast<std::uint64_t>(limit - at);
    const std::uint64_t records = 30 + entry.name.size();
    if (records > room || entry.compressed_size > room - records) Finding();
    auto [data_offset, error] = archive.DataOffset(order[k].second);
    if (!error && (data_offset > static_cast<std::uint64_t>(limit) ||
                   entry.compressed_size > static_cast<std::uint64_t>(limit) - data_offset)) {
      Finding();
    }
  }
}

// Whether looking up `asked`, which names entry `index` of `pack`, finds
// the entry an unpacked tree holds at that path: the entry itself or a
// later one of the same path, when the unpacker writes it at all.
void CheckLookup(const vorna::PackReader& pack, std::size_t index,
                 const std::string& asked) {
  using vorna::res::pack::LandsBelowTheDestination;
  using vorna::res::pack::SameEntryName;
  const std::string_view name = pack.entry(index).name;
  auto [found, error] = pack.Find(asked);
  if (error) {
    if (LandsBelowTheDestination(name)) Finding();
    return;
  }
  const std::string_view found_name = pack.entry(found).name;
  if (!LandsBelowTheDestination(found_name) || !SameEntryName(found_name, asked)) Finding();
  if (LandsBelowTheDestination(name) && found < index) Finding();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // No start-up step: the reader works without one.
  auto [pack, error] = vorna::PackReader::OpenMemory(vorna::core::ByteView(data, size));
  if (error) return 0;
  CheckNoEntriesOverlap(data, size);
  const std::size_t count = std::min(pack.count(), kMostEntriesRead);
  std::vector<EntryRead> reads;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = pack.entry(i).name;
    for (const std::string& asked : {std::string(name), OtherSeparators(name)}) {
      CheckLookup(pack, i, asked);
    }
    auto [whole, read_error] = pack.Read(i);
    std::vector<std::uint8_t> streamed;
    const bool stream_ok = ReadStream(pack, i, streamed);
    if (stream_ok != !read_error) Finding();
    if (stream_ok && streamed != whole) Finding();
    reads.push_back({std::move(whole), std::move(read_error)});
  }
  CompareWithTheCInterface(data, size, pack, reads);
  return 0;
}
