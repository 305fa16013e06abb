#include "support/pack_file.h"

#include <fstream>

#include "core/io/little_endian.h"
#include "res/pack/format/frame.h"

namespace vorna::test {

std::vector<std::uint8_t> PackBytes(core::ByteView body) {
  core::le::Builder pack;
  // The trailer is the body's length as a 64-bit number: 22 for a 22-byte body.
  pack.Text(res::pack::pack_magic).I64(1700000000).Bytes(body).I64(
      static_cast<std::int64_t>(body.size()));
  return pack.bytes();
}

void WritePackFile(const std::filesystem::path& file, core::ByteView body) {
  const std::vector<std::uint8_t> pack = PackBytes(body);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(pack.data()), static_cast<std::streamsize>(pack.size()));
}

}  // namespace vorna::test
