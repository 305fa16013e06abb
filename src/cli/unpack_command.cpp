#include "cli/unpack_command.h"

#include <algorithm>

#include "cli/console.h"
#include "core/directory_cache.h"
#include "core/durable_batch.h"
#include "core/iohelper.h"
#include "core/platform/os.h"
#include "core/replacement.h"
#include "core/write_behind.h"
#include "res/pack/compression_threads.h"
#include "res/pack/unpacker.h"

namespace cli {
namespace {

bool IsQuiet(const Arguments& args) { return args.size() > 3 && args[3] == "quiet"; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Reads an entry's content to its end without keeping it. The reader checks
// the content as it goes, so a damaged entry gives its error here.
core::Error ReadAndCheck(core::IReader& content) {
  class Discard final : public core::IWriter {
   public:
    core::IoResult Write(core::ByteView data) override { return {data.size(), {}}; }
  } nowhere;
  return core::iohelper::Copy(nowhere, content).error;
}

}  // namespace

std::string DestinationPrefix(std::string_view destination) {
  if (destination.ends_with('\\')) destination.remove_suffix(1);
  return std::string(destination);
}

bool NamesNoDirectory(std::string_view destination) {
  return std::all_of(destination.begin(), destination.end(), IsSeparator);
}

std::string OutputPath(std::string_view prefix, std::string_view name) {
  std::string path(prefix);
  const bool joined = (!name.empty() && IsSeparator(name.front())) ||
                      (!prefix.empty() && IsSeparator(prefix.back()));
  if (!joined) path += '\\';
  path += name;
  return path;
}

bool IsSafeEntryName(std::string_view name) {
  if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("\\/", start);
    const std::string_view element = name.substr(start, end - start);
    if (element == ".." || !core::os::CanHoldName(element)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

namespace {

void RunUnpack(const Arguments& args) {
  if (NamesNoDirectory(args[2])) {
    PrintLine("unpack: no destination directory given; nothing was written");
    return;
  }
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

  const unsigned threads = res::pack::CompressionThreads();
  core::DurableBatch written;
  core::DirectoryCache directories;
  const auto write_entry = [&](const res::zip::ZipEntry& entry,
                               core::IReader& content) -> core::Error {
    const bool safe = IsSafeEntryName(entry.name);
    // An entry that leaves no file of its content is read and checked all
    // the same before anything is done about it: a damaged entry ends the
    // run, whatever its name, and a directory that claims content makes no
    // directory.
    if (!safe || entry.is_directory()) {
      if (core::Error e = ReadAndCheck(content)) return e;
    }
    if (!safe) {
      PrintLine("skipped " + entry.name + ": the name leads outside the destination");
      return {};
    }
    const std::string path = OutputPath(prefix, entry.name);
    if (entry.is_directory()) {
      if (core::Error e = core::os::MakeDirectories(path)) return e;
    } else {
      // The content goes to a new file that takes its place at the path only
      // once it has read back complete and with the right CRC-32, so a
      // damaged entry leaves no file behind. A file that cannot be written
      // ends the run: "done" would claim a complete tree.
      auto [replacement, error] = core::Replacement::Begin(path, directories);
      if (error) return error;
      core::WriteBehind file(replacement.file());
      if (core::Error e = core::iohelper::Copy(file, content).error) return e;
      if (core::Error e = written.Add(std::move(replacement))) return e;
    }
    if (verbose) PrintLine(path);
    return {};
  };

  const core::Error unpack_error = res::pack::UnpackStreams(pack, info.size, 0, write_entry, threads).error;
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

}  // namespace

void exec_unpack(const Arguments& args) {
  // The unpacker turns an exception met inside it into "unpack failed"; one
  // met around it (a flushing thread's, carried here, or a thread that
  // cannot be started) ends the run the same way, once the files not yet
  // in place have been dropped.
  try {
    RunUnpack(args);
  } catch (...) {
    PrintLine("unpack failed");
  }
}

}  // namespace cli
