#pragma once

#include <string>

#include "core/error.h"
#include "core/fs/destination_tree.h"
#include "res/pack/extract/prepared_entry.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

// Prepares every entry of `archive` below `tree`, whose root's path is
// `prefix`, and puts each in place through `placer`, in pack order; returns
// the first failure. With `threads` of 2 or more, threads read, check and
// (where new files vanish by themselves) write entries ahead of the
// calling thread, which names them; whatever they do, the files, the
// reports, the outcome and what is left below the destination are those
// of one thread doing it all. The archive's source is then read from
// several threads at once. One thread names its files in batches
// (NamingBatch), to the same effect.
core::Error PlaceEntries(const zip::ZipReader& archive, const std::string& prefix,
                         core::DestinationTree& tree, EntryPlacer& placer, unsigned threads);

}  // namespace vorna::res::pack
