#include "cli/unpack_command.h"

#include <algorithm>

#include "cli/console.h"
#include "core/destination_tree.h"
#include "core/durable_batch.h"
#include "core/iohelper.h"
#include "core/platform/os.h"
#include "core/replacement.h"
#include "core/write_behind.h"
#include "res/pack/compression_threads.h"
#include "res/pack/unpacker.h"

namespace cli {
namespace {

constexpr std::string_view kLeadsOutside = "the name leads outside the destination";
constexpr std::string_view kThroughLink = "the path passes through a link";
constexpr std::string_view kDirectoryWithData = "the directory entry holds data";

bool IsQuiet(const Arguments& args) { return args.size() > 3 && args[3] == "quiet"; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Reads an entry's content to its end without keeping it. The reader checks
// the content as it goes, so a damaged entry gives its error here; the
// count is the number of bytes the entry holds.
core::Result<std::uint64_t> ReadAndCheck(core::IReader& content) {
  class Discard final : public core::IWriter {
   public:
    core::IoResult Write(core::ByteView data) override { return {data.size(), {}}; }
  } nowhere;
  auto [count, error] = core::iohelper::Copy(nowhere, content);
  return {static_cast<std::uint64_t>(count), std::move(error)};
}

// Writes the entries of one unpack below its destination, each as the
// unpacker delivers it.
class EntryWriter {
 public:
  EntryWriter(const std::string& prefix, bool verbose, const PrintFn& print)
      : prefix_(prefix), verbose_(verbose), print_(print), tree_(prefix) {}

  core::Error Write(const res::zip::ZipEntry& entry, core::IReader& content) {
    const std::string& name = entry.name;
    // An entry that leaves no file of its content is read and checked all
    // the same before anything is done about it: a damaged entry ends the
    // run, whatever its name.
    if (const std::optional<std::string_view> reason = SkipReason(name)) {
      if (core::Error e = ReadAndCheck(content).error) return e;
      return Skip(name, *reason).error;
    }
    const std::string path = OutputPath(prefix_, name);
    auto [outcome, error] =
        IsDirectoryName(name) ? MakeDirectory(name, content) : WriteFile(name, path, content);
    if (!error && outcome == Outcome::written && verbose_) print_(path);
    return error;
  }

  // Waits until every file written is on stable storage.
  core::Error Finish() { return written_.Finish(); }

 private:
  enum class Outcome { written, skipped };

  core::Result<Outcome> Skip(std::string_view name, std::string_view reason) {
    std::string line = "skipped ";
    line.append(name).append(": ").append(reason);
    print_(line);
    return {Outcome::skipped, {}};
  }

  // A directory entry makes a directory and no file. One whose name ends in
  // "/" and that claims content fails its check; one ending in "\" is an
  // ordinary entry to the reader, whose content has nowhere to go.
  core::Result<Outcome> MakeDirectory(std::string_view name, core::IReader& content) {
    auto [held, error] = ReadAndCheck(content);
    if (error) return {{}, std::move(error)};
    if (held > 0) return Skip(name, kDirectoryWithData);
    auto [place, reach_error] = tree_.Reach(name);
    if (reach_error) return {{}, std::move(reach_error)};
    if (place.through_link) return Skip(name, kThroughLink);
    return {Outcome::written, {}};
  }

  // The content goes to a new file that takes its place at the path only
  // once it has read back complete and with the right CRC-32, so a damaged
  // entry leaves no file behind. A file that cannot be written, or named,
  // ends the run: "done" would claim a complete tree.
  core::Result<Outcome> WriteFile(std::string_view name, const std::string& path,
                                  core::IReader& content) {
    const std::size_t cut = name.find_last_of("\\/");
    const std::string_view directory = cut == std::string_view::npos ? "" : name.substr(0, cut);
    auto [place, reach_error] = tree_.Reach(directory);
    if (reach_error) return {{}, std::move(reach_error)};
    if (place.through_link) {
      if (core::Error e = ReadAndCheck(content).error) return {{}, std::move(e)};
      return Skip(name, kThroughLink);
    }
    auto [replacement, error] = core::Replacement::BeginIn(
        std::move(place.directory), std::string(name.substr(cut + 1)), path);
    if (error) return {{}, std::move(error)};
    core::WriteBehind file(replacement.file());
    if (core::Error e = core::iohelper::Copy(file, content).error) return {{}, std::move(e)};
    // The file takes its name here, so it is listed only once it has it.
    if (core::Error e = written_.Add(std::move(replacement))) return {{}, std::move(e)};
    return {Outcome::written, {}};
  }

  const std::string& prefix_;
  const bool verbose_;
  const PrintFn& print_;
  core::DestinationTree tree_;
  core::DurableBatch written_;
};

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

bool IsDirectoryName(std::string_view name) { return !name.empty() && IsSeparator(name.back()); }

std::optional<std::string_view> SkipReason(std::string_view name) {
  bool names_something = false;
  bool leads_outside = name.find(':') != std::string_view::npos ||
                       name.find('\0') != std::string_view::npos;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view element = name.substr(start, end - start);
    names_something = names_something || (!element.empty() && element != ".");
    leads_outside = leads_outside || element == ".." || !core::os::CanHoldName(element);
    start = end + 1;
  }
  if (!names_something) return "the name is empty";
  if (!core::os::IsOpenableLength(name)) return "the name is too long";
  if (leads_outside) return kLeadsOutside;
  return std::nullopt;
}

core::Error UnpackInto(core::IReaderAt& pack, std::int64_t size, const std::string& prefix,
                       bool verbose, const PrintFn& print, unsigned threads) {
  EntryWriter writer(prefix, verbose, print);
  const auto write_entry = [&](const res::zip::ZipEntry& entry, core::IReader& content) {
    return writer.Write(entry, content);
  };
  const core::Error unpack_error =
      res::pack::UnpackStreams(pack, size, 0, write_entry, threads).error;
  // Every file is on stable storage before the run reports anything.
  const core::Error finish_error = writer.Finish();
  return unpack_error ? unpack_error : finish_error;
}

namespace {

void RunUnpack(const Arguments& args) {
  if (NamesNoDirectory(args[2])) {
    PrintLine("unpack: no destination directory given; nothing was written");
    return;
  }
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
  const core::Error error = UnpackInto(pack, info.size, DestinationPrefix(args[2]), !IsQuiet(args),
                                       PrintLine, res::pack::CompressionThreads());
  PrintLine(error ? error.message() : "done");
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
