#pragma once

// For tests that want every entry of a pack in order, whole or as a
// stream: a pack opened through PackReader and delivered by the
// extraction's own delivery loop, with or without decoders ahead.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/io/streams.h"
#include "core/time/zoned_time.h"
#include "res/pack/extract/entry_delivery.h"

namespace vorna::res::pack_test {

// Receives one entry: its name as stored, its modification time and its
// whole content.
using OnEntry = std::function<void(const std::string& name, const core::ZonedTime& modified,
                                   std::vector<std::uint8_t> data)>;

// Opens the pack of `size` bytes behind `r` as PackReader::Open does with
// `held_version`, and hands every entry in central directory order to
// `on_entry`, each read and checked first; with `threads` of 2 or more,
// decoded ahead on that many threads. Returns the pack's version; on a
// failure 0 and the error of opening the pack, or of the first entry that
// fails, the entries before it delivered. An exception met, also one of
// `on_entry`, gives "unpack failed".
core::Result<std::int64_t> UnpackStreams(core::IReaderAt& r, std::int64_t size,
                                         std::int64_t held_version,
                                         const pack::OnEntryStream& on_entry,
                                         unsigned threads = 1);

// UnpackStreams with each entry's content read whole.
core::Result<std::int64_t> Unpack(core::IReaderAt& r, std::int64_t size, std::int64_t held_version,
                                  const OnEntry& on_entry, unsigned threads = 1);

}  // namespace vorna::res::pack_test
