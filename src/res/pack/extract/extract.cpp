#include "res/pack/extract/extract.h"

#include <string>
#include <utility>
#include <vector>

#include "core/fs/destination_tree.h"
#include "core/platform/os.h"
#include "res/pack/extract/entry_destination.h"
#include "res/pack/extract/place_entries.h"
#include "res/pack/extract/prepared_entry.h"
#include "res/pack/format/unpack_failed.h"
#include "res/pack/extract/unpacker.h"

namespace vorna::res::pack {
namespace {

core::Error NoDestination() {
  return core::ERR("unpack: no destination directory given; nothing was written",
                   core::ErrorCode::invalid_argument);
}

core::Result<std::int64_t> ExtractGuarded(core::IReaderAt& pack, std::int64_t size,
                                          std::string_view destination,
                                          const ExtractOptions& options) {
  // First in, last out: the handlers that remove temporary names go only
  // once every file of this call is gone or named.
  const core::os::SignalCleanupScope signal_cleanup;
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
    auto [pack, open_error] = core::os::File::OpenRead(pack_path);
    if (open_error) return {0, std::move(open_error)};
    auto [info, stat_error] = pack.Stat();
    if (stat_error) return {0, std::move(stat_error)};
    return Extract(pack, info.size, destination, options);
  } catch (...) {
    return {0, UnpackFailed()};
  }
}

}  // namespace vorna::res::pack