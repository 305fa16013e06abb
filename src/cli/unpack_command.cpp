#include "cli/unpack_command.h"

#include "cli/console.h"
#include "core/durable_batch.h"
#include "core/iohelper.h"
#include "core/platform/os.h"
#include "core/replacement.h"
#include "res/pack/unpacker.h"

namespace cli {
namespace {

bool IsQuiet(const Arguments& args) { return args.size() > 3 && args[3] == "quiet"; }

}  // namespace

std::string DestinationPrefix(std::string_view destination) {
  if (destination.ends_with('\\')) destination.remove_suffix(1);
  return std::string(destination);
}

bool IsSafeEntryName(std::string_view name) {
  if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("\\/", start);
    if (name.substr(start, end - start) == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

void exec_unpack(const Arguments& args) {
  const std::string prefix = DestinationPrefix(args[2]);
  const bool verbose = !IsQuiet(args);

  auto [pack, open_error] = core::os::File::OpenRead(args[1]);
  if (open_error) {
    PrintLine(open_error.message());
    return;
  }
  auto [info, stat_error] = pack.Stat();
  if (stat_error) {
    PrintLine(stat_error.message());
    return;
  }

  core::DurableBatch written;
  const auto write_entry = [&](const res::zip::ZipEntry& entry,
                               core::IReader& content) -> core::Error {
    if (!IsSafeEntryName(entry.name)) {
      PrintLine("skipped " + entry.name + ": the name leads outside the destination");
      return {};
    }
    const std::string path = prefix + entry.name;
    if (entry.is_directory()) {
      if (core::Error e = core::os::MakeDirectories(path)) return e;
    } else {
      // The content goes to a temporary file beside the output and takes its
      // place only once it has read back complete and with the right CRC-32,
      // so a damaged entry leaves no file behind. A file that cannot be
      // written ends the run: "done" would claim a complete tree.
      auto [replacement, error] = core::Replacement::Begin(path);
      if (error) return error;
      if (core::Error e = core::iohelper::Copy(replacement.file(), content).error) return e;
      if (core::Error e = written.Add(std::move(replacement))) return e;
    }
    if (verbose) PrintLine(path);
    return {};
  };

  const core::Error unpack_error = res::pack::UnpackStreams(pack, info.size, 0, write_entry).error;
  // Every file is on stable storage before the run reports anything.
  const core::Error commit_error = written.Finish();
  if (unpack_error) {
    PrintLine(unpack_error.message());
  } else if (commit_error) {
    PrintLine(commit_error.message());
  } else {
    PrintLine("done");
  }
}

}  // namespace cli
