#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/io/streams.h"

namespace vorna::test {

// A pack around the ZIP body `body`: the magic, the version 1700000000, the
// body and the trailer.
std::vector<std::uint8_t> PackBytes(core::ByteView body);

// Writes `file` as a pack around the ZIP body `body`: the magic, the version
// 1700000000, the body and the trailer.
void WritePackFile(const std::filesystem::path& file, core::ByteView body);

}  // namespace vorna::test
