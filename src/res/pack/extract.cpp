#include "res/pack/extract.h"

#include <optional>
#include <string>
#include <utility>

#include "core/fs/destination_tree.h"
#include "core/fs/durable_batch.h"
#include "core/fs/replacement.h"
#include "core/fs/write_behind.h"
#include "core/io/iohelper.h"
#include "core/platform/os.h"
#include "res/pack/entry_destination.h"
#include "res/pack/unpack_failed.h"
#include "res/pack/unpacker.h"

namespace res::pack {
namespace {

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

// Writes the entries of one extraction below its destination, each as the
// unpacker delivers it.
class EntryWriter {
 public:
  EntryWriter(std::string prefix, const ExtractOptions& options)
      : prefix_(std::move(prefix)), options_(options), tree_(prefix_) {}

  core::Error Write(const zip::ZipEntry& entry, core::IReader& content) {
    const std::string& name = entry.name;
    // An entry that leaves no file of its content is read and checked all
    // the same before anything is done about it: a damaged entry ends the
    // run, whatever its name.
    if (const std::optional<SkipReason> reason = ReasonToSkip(name)) {
      if (core::Error e = ReadAndCheck(content).error) return e;
      return Skip(name, *reason).error;
    }
    const std::string path = OutputPath(prefix_, name);
    auto [outcome, error] =
        IsDirectoryName(name) ? MakeDirectory(name, content) : WriteFile(name, path, content);
    if (!error && outcome == Outcome::written && options_.on_written) options_.on_written(path);
    return error;
  }

  // Waits until every file written is on stable storage.
  core::Error Finish() { return written_.Finish(); }

 private:
  enum class Outcome { written, skipped };

  core::Result<Outcome> Skip(std::string_view name, SkipReason reason) {
    if (options_.on_skipped) options_.on_skipped(name, reason);
    return {Outcome::skipped, {}};
  }

  // A directory entry makes a directory and no file. One whose name ends in
  // "/" and that claims content fails its check; one ending in "\" is an
  // ordinary entry to the reader, whose content has nowhere to go.
  core::Result<Outcome> MakeDirectory(std::string_view name, core::IReader& content) {
    auto [held, error] = ReadAndCheck(content);
    if (error) return {{}, std::move(error)};
    if (held > 0) return Skip(name, SkipReason::directory_with_data);
    auto [place, reach_error] = tree_.Reach(name);
    if (reach_error) return {{}, std::move(reach_error)};
    if (place.through_link) return Skip(name, SkipReason::through_link);
    return {Outcome::written, {}};
  }

  // The content goes to a new file that takes its place at the path only
  // once it has read back complete and with the right CRC-32, so a damaged
  // entry leaves no file behind. A file that cannot be written, or named,
  // ends the run: success would claim a complete tree.
  core::Result<Outcome> WriteFile(std::string_view name, const std::string& path,
                                  core::IReader& content) {
    const std::size_t cut = name.find_last_of("\\/");
    const std::string_view directory = cut == std::string_view::npos ? "" : name.substr(0, cut);
    auto [place, reach_error] = tree_.Reach(directory);
    if (reach_error) return {{}, std::move(reach_error)};
    if (place.through_link) {
      if (core::Error e = ReadAndCheck(content).error) return {{}, std::move(e)};
      return Skip(name, SkipReason::through_link);
    }
    auto [replacement, error] = core::Replacement::BeginIn(
        std::move(place.directory), std::string(name.substr(cut + 1)), path);
    if (error) return {{}, std::move(error)};
    core::WriteBehind file(replacement.file());
    if (core::Error e = core::iohelper::Copy(file, content).error) return {{}, std::move(e)};
    // The file takes its name here, so it is reported only once it has it.
    if (core::Error e = written_.Add(std::move(replacement))) return {{}, std::move(e)};
    return {Outcome::written, {}};
  }

  const std::string prefix_;
  const ExtractOptions& options_;
  core::DestinationTree tree_;
  core::DurableBatch written_;
};

core::Error NoDestination() {
  return core::ERR("unpack: no destination directory given; nothing was written",
                   core::ErrorCode::invalid_argument);
}

core::Result<std::int64_t> ExtractGuarded(core::IReaderAt& pack, std::int64_t size,
                                          std::string_view destination,
                                          const ExtractOptions& options) {
  EntryWriter writer(DestinationPrefix(destination), options);
  const auto write_entry = [&](const zip::ZipEntry& entry, core::IReader& content) {
    return writer.Write(entry, content);
  };
  auto [version, unpack_error] =
      UnpackStreams(pack, size, options.held_version, write_entry, options.threads);
  // Every file is on stable storage before the run reports anything.
  core::Error finish_error = writer.Finish();
  if (unpack_error) return {0, std::move(unpack_error)};
  if (finish_error) return {0, std::move(finish_error)};
  return {version, {}};
}

}  // namespace

std::string_view SkipReasonText(SkipReason reason) {
  switch (reason) {
    case SkipReason::leads_outside:
      return "the name leads outside the destination";
    case SkipReason::through_link:
      return "the path passes through a link";
    case SkipReason::empty_name:
      return "the name is empty";
    case SkipReason::name_too_long:
      return "the name is too long";
    case SkipReason::directory_with_data:
      return "the directory entry holds data";
  }
  return "the entry is refused";
}

core::Result<std::int64_t> Extract(core::IReaderAt& pack, std::int64_t size,
                                   std::string_view destination, const ExtractOptions& options) {
  if (NamesNoDirectory(destination)) return {0, NoDestination()};
  // Files not yet in place are dropped while the exception leaves the
  // writer, before it is turned into an error here.
  try {
    return ExtractGuarded(pack, size, destination, options);
  } catch (...) {
    return {0, UnpackFailed()};
  }
}

core::Result<std::int64_t> Extract(std::string_view pack_path, std::string_view destination,
                                   const ExtractOptions& options) {
  if (NamesNoDirectory(destination)) return {0, NoDestination()};
  try {
    auto [pack, open_error] = core::os::File::OpenRead(pack_path);
    if (open_error) return {0, std::move(open_error)};
    auto [info, stat_error] = pack.Stat();
    if (stat_error) return {0, std::move(stat_error)};
    return Extract(pack, info.size, destination, options);
  } catch (...) {
    return {0, UnpackFailed()};
  }
}

}  // namespace res::pack
