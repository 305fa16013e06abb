#include "res/pack/extract/extract.h"

#include <string>
#include <utility>
#include <vector>

#include "core/fs/destination_tree.h"
#include "core/platform/os.h"
#include "res/pack/extract/entry_destination.h"
#include "res/pack/extract/extract_ahead.h"
#include "res/pack/extract/prepared_entry.h"
#include "res/pack/format/unpack_failed.h"
#include "res/pack/extract/unpacker.h"

namespace vorna::res::pack {
namespace {

// With 2 or more threads, workers read entries ahead of the calling thread.
// Where new files vanish by themselves should the process end, the workers
// also write them, so that a long entry holds up only its own name; the
// calling thread only places them. Elsewhere a file waiting under a
// temporary name is removed by the signal handler, which must not race a
// worker still writing to it: the workers only decode, into memory, and
// the calling thread writes.
core::Error PlaceEntries(const zip::ZipReader& archive, const std::string& prefix,
                         core::DestinationTree& tree, EntryPlacer& placer, unsigned threads) {
  const auto prepare_and_place = [&](const zip::ZipEntry& entry,
                                     core::IReader& content) -> core::Error {
    auto [prepared, error] = PrepareEntry(entry, content, prefix, tree);
    if (error) return error;
    return placer.Place(entry.name, std::move(prepared));
  };
  if (threads < 2 || archive.count() < 2) return DeliverEntries(archive, prepare_and_place, 1);
  auto [root, root_error] = tree.Reach("");
  if (root_error) return root_error;
  if (!root.directory->PendingFilesVanishOnExit()) {
    return DeliverEntries(archive, prepare_and_place, threads);
  }
  ExtractAhead ahead(archive, tree, prefix, threads);
  for (std::size_t i = 0; i < archive.count(); ++i) {
    auto [prepared, error] = ahead.TakeNext();
    if (error) return error;
    if (core::Error e = placer.Place(archive.name(i), std::move(prepared))) return e;
  }
  return {};
}

core::Error NoDestination() {
  return core::ERR("unpack: no destination directory given; nothing was written",
                   core::ErrorCode::invalid_argument);
}

core::Result<std::int64_t> ExtractGuarded(core::IReaderAt& pack, std::int64_t size,
                                          std::string_view destination,
                                          const ExtractOptions& options) {
  const std::string prefix = DestinationPrefix(destination);
  core::DestinationTree tree(prefix);
  EntryPlacer placer(options);
  auto [version, unpack_error] =
      UnpackArchive(pack, size, options.held_version, [&](const zip::ZipReader& archive) {
        return PlaceEntries(archive, prefix, tree, placer, options.threads);
      });
  // Every file is on stable storage before the run reports anything.
  core::Error finish_error = placer.Finish();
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
    auto [pack, open_error] = core::os::File::OpenRegular(pack_path);
    if (open_error) return {0, std::move(open_error)};
    return Extract(pack.file, pack.info.size, destination, options);
  } catch (...) {
    return {0, UnpackFailed()};
  }
}

}  // namespace vorna::res::pack