// libFuzzer entry for PackReader. Each input is opened as a pack held in
// memory; every entry is then looked up by its name, and by that name with
// the other separator, and read whole and as a stream. Besides crashes,
// sanitizer reports, hangs and oversized allocations, a lookup that misses
// a listed name or the two reads disagreeing are findings.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "res/pack/pack_reader.h"

namespace {

// The most entries read per input, so that an input listing thousands of
// entries still runs quickly.
constexpr std::size_t kMostEntriesRead = 64;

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
bool ReadStream(const res::pack::PackReader& pack, std::size_t index,
                std::vector<std::uint8_t>& out) {
  auto [stream, error] = pack.OpenEntry(index);
  if (error) return false;
  std::array<std::uint8_t, 1000> piece{};
  for (;;) {
    const core::IoResult read = stream->Read(piece);
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(read.count));
    if (read.error.is_eof()) return true;
    if (read.error) return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // No start-up step: the reader works without one.
  auto [pack, error] = res::pack::PackReader::OpenMemory(core::ByteView(data, size));
  if (error) return 0;
  const std::size_t count = std::min(pack.count(), kMostEntriesRead);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = pack.entry(i).name;
    // The entry itself or a later one of the same name.
    for (const std::string& asked : {std::string(name), OtherSeparators(name)}) {
      auto [index, find_error] = pack.Find(asked);
      if (find_error || index < i) Finding();
    }
    auto [whole, read_error] = pack.Read(i);
    std::vector<std::uint8_t> streamed;
    const bool stream_ok = ReadStream(pack, i, streamed);
    if (stream_ok != !read_error) Finding();
    if (stream_ok && streamed != whole) Finding();
  }
  return 0;
}
