// embed-reader: reads a pack the way an application does at run time.
//
//   embed-reader PACK LAST_VERSION
//
// LAST_VERSION is the version of the contents the application holds already
// (0 when it holds none). Only a newer pack is read: the program prints the
// name and size of each entry, then the pack's version, which an application
// keeps to pass as LAST_VERSION next time. A pack that is not newer, or a
// file that is no pack at all, gives the library's "no new contents".

#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/os.h"
#include "res/pack/frame.h"
#include "res/pack/unpacker.h"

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
  core::os::WriteError(std::string(message) + "\n");
  return status;
}

int Fail(const core::Error& error) { return Fail(error.message(), 1); }

}  // namespace

int main(int argc, char** argv) {
  // The arguments as UTF-8 on every platform (on Windows argv would carry
  // the ANSI code page).
  const std::vector<std::string> args = core::os::Arguments(argc, argv);
  std::int64_t last_version = 0;
  if (args.size() != 3 || !ParseVersion(args[2], last_version)) {
    return Fail("usage: embed-reader PACK LAST_VERSION", 2);
  }

  // The pack library's start-up step, once, before any pack is read.
  res::pack::Init();

  // An open file serves as the random-access reader Unpack reads through.
  auto [pack, open_error] = core::os::File::OpenRead(args[1]);
  if (open_error) return Fail(open_error);
  auto [info, stat_error] = pack.Stat();
  if (stat_error) return Fail(stat_error);

  // Unpack checks the frame first and reads nothing more unless the pack is
  // newer than last_version. Each entry then arrives whole and checked,
  // named as stored ("\css\site.css"). For large entries, UnpackStreams
  // hands out a stream instead of a buffer.
  const auto [version, error] = res::pack::Unpack(
      pack, info.size, last_version,
      [](const std::string& name, const core::ZonedTime& /*modified*/,
         std::vector<std::uint8_t> data) { std::cout << name << ' ' << data.size() << '\n'; });
  if (error) return Fail(error);
  std::cout << "version " << version << '\n';
  return 0;
}
