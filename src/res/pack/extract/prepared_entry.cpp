#include "res/pack/extract/prepared_entry.h"

#include <optional>
#include <utility>

#include "core/fs/write_behind.h"
#include "core/io/iohelper.h"
#include "core/platform/os.h"
#include "res/pack/extract/entry_destination.h"

namespace vorna::res::pack {
namespace {

using Kind = PreparedEntry::Kind;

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

core::Result<PreparedEntry> SkippedFor(SkipReason reason) {
  PreparedEntry skipped;
  skipped.reason = reason;
  return {std::move(skipped), {}};
}

// An entry that leaves nothing is read and checked all the same: a damaged
// entry ends the run, whatever its name.
core::Result<PreparedEntry> Skipped(core::IReader& content, SkipReason reason) {
  if (core::Error e = ReadAndCheck(content).error) return {{}, std::move(e)};
  return SkippedFor(reason);
}

// Writes to a file once the pacing lets each write go.
class PacedWriter final : public core::IWriter {
 public:
  PacedWriter(core::IWriter& file, AheadPacing* pacing) : file_(file), pacing_(pacing) {}

  core::IoResult Write(core::ByteView data) override {
    if (pacing_) {
      if (core::Error e = pacing_->MayWrite(data.size())) return {0, std::move(e)};
    }
    return file_.Write(data);
  }

 private:
  core::IWriter& file_;
  AheadPacing* pacing_;
};

// The directory `relative` names below `tree`, reached as Reach does. Ahead
// of its turn, an entry looks once no earlier file still to be named lies
// on its way; one whose way is then all there goes at once, and one that has
// to make a directory waits until the pacing lets it.
core::Result<core::DestinationTree::Place> ReachDirectory(core::DestinationTree& tree,
                                                          std::string_view relative,
                                                          AheadPacing* pacing) {
  if (!pacing) return tree.Reach(relative);
  core::Result<core::DestinationTree::Place> reached;
  if (core::Error refused = pacing->MayReach()) {
    reached.error = std::move(refused);
  } else if (std::optional<core::DestinationTree::Place> there = tree.ReachExisting(relative)) {
    reached.value = std::move(*there);
  } else if (core::Error e = pacing->MayMakeDirectories()) {
    reached.error = std::move(e);
  } else {
    reached = tree.Reach(relative);
  }
  pacing->Reached();
  return reached;
}

// A directory entry makes a directory and no file. One whose name ends in
// "/" and that claims content fails its check; one ending in "\" is an
// ordinary entry to the reader, whose content has nowhere to go.
core::Result<PreparedEntry> PrepareDirectory(std::string_view name, std::string path,
                                             core::IReader& content, core::DestinationTree& tree,
                                             AheadPacing* pacing) {
  auto [held, error] = ReadAndCheck(content);
  if (error) return {{}, std::move(error)};
  if (held > 0) return SkippedFor(SkipReason::directory_with_data);
  auto [place, reach_error] = ReachDirectory(tree, name, pacing);
  if (reach_error) return {{}, std::move(reach_error)};
  if (place.through_link) return SkippedFor(SkipReason::through_link);
  PreparedEntry prepared;
  prepared.kind = Kind::directory;
  prepared.path = std::move(path);
  return {std::move(prepared), {}};
}

// The content goes to a new file that is to take its place at the path
// only once it has read back complete and with the right CRC-32, so a
// damaged entry leaves no file behind.
core::Result<PreparedEntry> PrepareFile(std::string_view name, std::string path,
                                        core::IReader& content, core::DestinationTree& tree,
                                        AheadPacing* pacing) {
  const std::size_t cut = name.find_last_of("\\/");
  const std::string_view directory = cut == std::string_view::npos ? "" : name.substr(0, cut);
  auto [place, reach_error] = ReachDirectory(tree, directory, pacing);
  if (reach_error) return {{}, std::move(reach_error)};
  if (place.through_link) return Skipped(content, SkipReason::through_link);
  auto [replacement, error] = core::Replacement::BeginIn(
      std::move(place.directory), std::string(name.substr(cut + 1)), path);
  if (error) return {{}, std::move(error)};
  core::WriteBehind file(replacement.file());
  PacedWriter paced(file, pacing);
  if (core::Error e = core::iohelper::Copy(paced, content).error) return {{}, std::move(e)};
  // Its data goes to stable storage now, ahead of its name, where the
  // system flushes files one by one.
  if (core::Error e = replacement.Complete()) return {{}, std::move(e)};
  PreparedEntry prepared;
  prepared.kind = Kind::file;
  prepared.path = std::move(path);
  prepared.file = std::move(replacement);
  return {std::move(prepared), {}};
}

}  // namespace

core::Result<PreparedEntry> PrepareEntry(std::string_view name, core::IReader& content,
                                         std::string_view prefix, core::DestinationTree& tree,
                                         AheadPacing* pacing) {
  if (const std::optional<SkipReason> reason = ReasonToSkip(name)) return Skipped(content, *reason);
  std::string path = OutputPath(prefix, name);
  if (IsDirectoryName(name)) return PrepareDirectory(name, std::move(path), content, tree, pacing);
  return PrepareFile(name, std::move(path), content, tree, pacing);
}

core::Error EntryPlacer::Place(std::string_view name, PreparedEntry prepared) {
  switch (prepared.kind) {
    case Kind::skipped:
      if (options_.on_skipped) options_.on_skipped(name, prepared.reason);
      return {};
    case Kind::file:
      // The file takes its name here, so it is reported only once it has it.
      if (core::Error e = placed_.Add(std::move(prepared.file))) return e;
      break;
    case Kind::directory:
      break;
  }
  if (options_.on_written) options_.on_written(core::os::SystemPath(prepared.path));
  return {};
}

}  // namespace vorna::res::pack