// embed-reader: reads a pack the way an application does at run time,
// through the public headers alone.
//
//   embed-reader PACK LAST_VERSION [NAME]
//
// LAST_VERSION is the version of the contents the application holds already
// (0 when it holds none). Only a newer pack is read; a pack that is not
// newer gives the library's "no new contents", and a file that is no pack
// says why ("site.pack is not a pack: its trailer does not match its size").
//
// Without NAME the program reads every entry, checked, and prints its name
// and size, then the pack's version, which an application keeps to pass as
// LAST_VERSION next time. With NAME it writes the content of that one entry
// to standard output, byte for byte, and nothing else; "/" and "\" are the
// same separator in NAME and its leading one may be left out, so
// "css/site.css" finds "\css\site.css".
//
// Entries are read as streams, so memory stays small whatever their size.
//
// Exit status: 0 on success, 1 when the pack or the entry cannot be read
// (the library's error text goes to standard error), 2 for wrong arguments.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <vorna-pack/pack_reader.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

bool ParseVersion(std::string_view text, std::int64_t& version) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, version);
  return !text.empty() && error == std::errc() && stop == end;
}

int Fail(std::string_view message, int status) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  return status;
}

int Fail(const vorna::Error& error) { return Fail(error.message(), 1); }

// Reads entry `index` to its end as a stream, handing each piece to `use`
// (which returns false when it cannot take it). The content is complete and
// has passed its checks only once the stream reports its end.
template <typename Use>
vorna::Result<std::uint64_t> Stream(const vorna::PackReader& pack, std::size_t index, Use use) {
  auto [content, open_error] = pack.OpenEntry(index);
  if (open_error) return {0, std::move(open_error)};
  std::vector<std::uint8_t> piece(64 * 1024);
  std::uint64_t size = 0;
  for (;;) {
    vorna::IoResult read = content->Read(piece);
    size += read.count;
    if (read.count > 0 && !use(vorna::ByteView(piece.data(), read.count))) {
      return {size, vorna::Error("write standard output: the output refused the data",
                                 vorna::Error::Kind::other, vorna::ErrorCode::io)};
    }
    if (read.error.is_eof()) return {size, {}};
    if (read.error) return {size, std::move(read.error)};
  }
}

// Lists every entry with the size of its content, each read and checked.
int List(const vorna::PackReader& pack) {
  for (std::size_t i = 0; i < pack.count(); ++i) {
    auto [size, error] = Stream(pack, i, [](vorna::ByteView) { return true; });
    if (error) return Fail(error);
    const std::string_view name = pack.entry(i).name;
    std::printf("%.*s %llu\n", static_cast<int>(name.size()), name.data(),
                static_cast<unsigned long long>(size));
  }
  std::printf("version %lld\n", static_cast<long long>(pack.version()));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Writes one entry's content to standard output. The entry is read through
// once to check it, then again to write it, so that nothing is written for a
// damaged entry and memory stays small for a large one.
int Print(const vorna::PackReader& pack, std::string_view name) {
  // No entry of that name gives "not found: NAME" (vorna::ErrorCode::not_found).
  auto [index, find_error] = pack.Find(name);
  if (find_error) return Fail(find_error);
  if (vorna::Error error = Stream(pack, index, [](vorna::ByteView) { return true; }).error) {
    return Fail(error);
  }
  const auto write = [](vorna::ByteView piece) {
    return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
  };
  if (vorna::Error error = Stream(pack, index, write).error) return Fail(error);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Run(const std::vector<std::string>& args) {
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

}  // namespace

#ifdef _WIN32
// The library takes paths and names as UTF-8; Windows gives them as UTF-16.
int wmain(int argc, wchar_t** argv) {
  // The content goes out byte for byte, with no "\r" put before each "\n".
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);  // the terminating NUL
    args.push_back(std::move(utf8));
  }
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif
