#include "vorna-pack/extract.h"

#include <string>
#include <utility>

#include "core/fs/destination_tree.h"
#include "core/platform/os.h"
#include "res/pack/extract/entry_destination.h"
#include "res/pack/extract/place_entries.h"
#include "res/pack/extract/prepared_entry.h"
#include "res/pack/format/frame.h"
#include "res/pack/format/unpack_failed.h"
#include "res/pack/read/pack_reader_access.h"

namespace vorna::res::pack {
namespace {

core::Error NoDestination() {
  return core::ERR("unpack: no destination directory given; nothing was written",
                   core::ErrorCode::invalid_argument);
}

// Unpacks a pack that has passed its version check. Files not yet in place
// are dropped while an exception leaves here, before the caller turns it
// into an error.
core::Result<std::int64_t> ExtractChecked(const PackReader& pack, std::string_view destination,
                                          const ExtractOptions& options) {
  // First in, last out: the handlers that remove temporary names go only
  // once every file of this call is gone or named.
  const core::os::SignalCleanupScope signal_cleanup;
  const std::string prefix = DestinationPrefix(destination);
  core::DestinationTree tree(prefix);
  EntryPlacer placer(options);
  core::Error error =
      PlaceEntries(*PackReaderAccess::Archive(pack), prefix, tree, placer, options.threads);
  // Every file is on stable storage before the run reports anything.
  core::Error finish_error = placer.Finish();
  if (error) return {0, std::move(error)};
  if (finish_error) return {0, std::move(finish_error)};
  return {pack.version(), {}};
}

// ExtractChecked of a pack just opened, with its version checked there.
core::Result<std::int64_t> ExtractOpened(core::Result<PackReader> opened,
                                         std::string_view destination,
                                         const ExtractOptions& options) {
  if (opened.error) return {0, std::move(opened.error)};
  try {
    return ExtractChecked(opened.value, destination, options);
  } catch (...) {
    return {0, UnpackFailed()};
  }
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

core::Result<std::int64_t> Extract(const PackReader& pack, std::string_view destination,
                                   const ExtractOptions& options) {
  if (NamesNoDirectory(destination)) return {0, NoDestination()};
  if (core::Error refusal = HeldVersionRefusal(pack.version(), options.held_version)) {
    return {0, std::move(refusal)};
  }
  try {
    return ExtractChecked(pack, destination, options);
  } catch (...) {
    return {0, UnpackFailed()};
  }
}

core::Result<std::int64_t> Extract(core::IReaderAt& pack, std::int64_t size,
                                   std::string_view destination, const ExtractOptions& options) {
  if (NamesNoDirectory(destination)) return {0, NoDestination()};
  return ExtractOpened(PackReader::Open(pack, size, options.held_version), destination, options);
}

core::Result<std::int64_t> Extract(std::string_view pack_path, std::string_view destination,
                                   const ExtractOptions& options) {
  if (NamesNoDirectory(destination)) return {0, NoDestination()};
  return ExtractOpened(PackReader::Open(pack_path, options.held_version), destination, options);
}

}  // namespace vorna::res::pack
