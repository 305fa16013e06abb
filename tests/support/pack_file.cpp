#include "support/pack_file.h"

#include <fstream>

#include "core/little_endian.h"
#include "res/pack/frame.h"

namespace vorna_test {

void WritePackFile(const std::filesystem::path& file, core::ByteView body) {
  core::le::Builder pack;
  pack.Text(res::pack::pack_magic).I64(1700000000).Bytes(body).I64(
      static_cast<std::int64_t>(body.size()));
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(pack.bytes().data()),
            static_cast<std::streamsize>(pack.bytes().size()));
}

}  // namespace vorna_test
