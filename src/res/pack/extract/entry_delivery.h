#pragma once

// The one loop that hands the entries of an archive, in order, to whoever
// unpacks them, read on the calling thread or decoded ahead on others.

#include <cstddef>
#include <functional>

#include "core/error.h"
#include "core/io/streams.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

// Receives one entry and its content as a stream. The content is complete
// and correct once a read reports the end (Eof); any other read error is the
// reader's error for this entry. Returning an error ends the delivery with
// it.
using OnEntryStream =
    std::function<core::Error(const zip::ZipEntry& entry, core::IReader& content)>;

// Hands each entry of `archive` from `first` to before `end` and its
// content to `on_entry`, in central directory order; returns the first
// error: of opening an entry, or of `on_entry`. With `threads` of 2 or
// more, that many threads read and check the entries ahead (DecodeAhead)
// while `on_entry` still runs on the calling thread, once per entry and in
// the same order, with the same outcome; the archive's source is then read
// from those threads at once. Memory stays bounded whatever the entry
// sizes.
core::Error DeliverEntries(const zip::ZipReader& archive, std::size_t first, std::size_t end,
                           const OnEntryStream& on_entry, unsigned threads);

}  // namespace vorna::res::pack
