#pragma once

#include <filesystem>

#include "core/io.h"

namespace vorna_test {

// Writes `file` as a pack around the ZIP body `body`: the magic, the version
// 1700000000, the body and the trailer.
void WritePackFile(const std::filesystem::path& file, core::ByteView body);

}  // namespace vorna_test
