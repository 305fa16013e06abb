// embed-reader: reads a pack the way an application does at run time.
//
//   embed-reader PACK LAST_VERSION [NAME]
//
// LAST_VERSION is the version of the contents the application holds already
// (0 when it holds none). Only a newer pack is read; a pack that is not
// newer, or a file that is no pack at all, gives the library's "no new
// contents".
//
// Without NAME the program reads every entry, checked, and prints its name
// and size, then the pack's version, which an application keeps to pass as
// LAST_VERSION next time. With NAME it writes the content of that one entry
// to standard output, byte for byte, and nothing else; "/" and "\" are the
// same separator in NAME and its leading one may be left out, so
// "css/site.css" finds "\css\site.css".
//
// Exit status: 0 on success, 1 when the pack or the entry cannot be read
// (the library's error text goes to standard error), 2 for wrong arguments.

#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/os.h"
#include "vorna-pack/pack_reader.h"

namespace {

bool ParseVersion(std::string_view text, std::int64_t& version) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, version);
  return !text.empty() && error == std::errc() && stop == end;
}

// Messages go to the standard error stream through the library, which
// shows "/" for its "\" separators on POSIX and writes UTF-8 to a Windows
// console.
int Fail(std::string_view message, int status) {
  vorna::core::os::WriteError(std::string(message) + "\n");
  return status;
}

int Fail(const vorna::core::Error& error) { return Fail(error.message(), 1); }

// Lists every entry with the size of its content. Each entry is read as a
// stream, so memory stays small whatever its size, and only counts once
// the stream has reported its end: the content is then complete and has
// passed its checks.
int List(const vorna::PackReader& pack) {
  std::vector<std::uint8_t> piece(64 * 1024);
  for (std::size_t i = 0; i < pack.count(); ++i) {
    auto [content, open_error] = pack.OpenEntry(i);
    if (open_error) return Fail(open_error);
    std::uint64_t size = 0;
    for (;;) {
      const vorna::core::IoResult read = content->Read(piece);
      size += read.count;
      if (read.error.is_eof()) break;
      if (read.error) return Fail(read.error);
    }
    std::cout << pack.entry(i).name << ' ' << size << '\n';
  }
  std::cout << "version " << pack.version() << '\n';
  return 0;
}

// Writes one entry's content to standard output. It is read whole and
// checked first, so that nothing is written for a damaged entry.
int Print(const vorna::PackReader& pack, std::string_view name) {
  // No entry of that name gives "not found: NAME" (vorna::core::ErrorCode::not_found).
  auto [index, find_error] = pack.Find(name);
  if (find_error) return Fail(find_error);
  auto [data, read_error] = pack.Read(index);
  if (read_error) return Fail(read_error);
  if (vorna::core::Error error = vorna::core::os::WriteOutput(data)) return Fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as UTF-8 on every platform (on Windows argv would carry
  // the ANSI code page).
  const std::vector<std::string> args = vorna::core::os::Arguments(argc, argv);
  std::int64_t last_version = 0;
  if (args.size() < 3 || args.size() > 4 || !ParseVersion(args[2], last_version)) {
    return Fail("usage: embed-reader PACK LAST_VERSION [NAME]", 2);
  }

  // Opening checks the frame, refuses a pack not newer than last_version
  // and reads the pack's directory; entries are read when asked for.
  auto [pack, error] = vorna::PackReader::Open(args[1], last_version);
  if (error) return Fail(error);
  return args.size() == 4 ? Print(pack, args[3]) : List(pack);
}
