#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/io/streams.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

// Receives one entry: its name as stored, its modification time and its
// whole content, which the callee may keep.
using OnEntry = std::function<void(const std::string& name, const core::ZonedTime& modified,
                                   std::vector<std::uint8_t> data)>;

// Reads the pack of `size` bytes behind `r` and hands every entry, in
// central directory order, to `on_entry`, each read whole and checked first.
//
// On success returns the pack's version and no error. A pack whose version
// probes as 0 or is not greater than `last_version` gives version 0 and
// "no new contents" without reading further. An archive or entry that
// cannot be read gives version 0 and the reader's error; entries delivered
// before it stay delivered. A fault raised after the probe, also by
// `on_entry`, gives the pack's version and "unpack failed".
//
// With `threads` of 2 or more, that many threads read and check the
// entries ahead of `on_entry` (DecodeAhead), which still runs on the calling
// thread, once per entry and in the same order, with the same outcome; `r`
// is then read from those threads at once.
core::Result<std::int64_t> Unpack(core::IReaderAt& r, std::int64_t size, std::int64_t last_version,
                                  const OnEntry& on_entry, unsigned threads = 1);

// Receives one entry and its content as a stream. The content is complete
// and correct once a read reports the end (Eof); any other read error is the
// reader's error for this entry. Returning an error ends the unpack with it.
using OnEntryStream = std::function<core::Error(const zip::ZipEntry& entry, core::IReader& content)>;

// Unpack for callers that stream each entry instead of holding it whole:
// the same probe, order, errors, fault handling and `threads`, with
// `on_entry` reading the content. Memory stays bounded whatever the entry
// sizes.
core::Result<std::int64_t> UnpackStreams(core::IReaderAt& r, std::int64_t size,
                                         std::int64_t last_version, const OnEntryStream& on_entry,
                                         unsigned threads = 1);

// Hands each entry of `archive` from `first` to before `end` and its
// content to `on_entry`, in central directory order, with UnpackStreams'
// `threads`; returns the first error.
core::Error DeliverEntries(const zip::ZipReader& archive, std::size_t first, std::size_t end,
                           const OnEntryStream& on_entry, unsigned threads);

// Receives the archive inside a pack, to read its entries as it pleases.
// Returning an error ends the unpack with it.
using OnArchive = std::function<core::Error(const zip::ZipReader& archive)>;

// The frame of UnpackStreams around a caller's own reading: the same probe,
// errors and fault handling, with `on_archive` given the opened archive.
core::Result<std::int64_t> UnpackArchive(core::IReaderAt& r, std::int64_t size,
                                         std::int64_t last_version, const OnArchive& on_archive);

}  // namespace vorna::res::pack