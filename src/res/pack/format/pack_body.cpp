#include "res/pack/format/pack_body.h"

#include <utility>

#include "res/pack/format/frame.h"

namespace vorna::res::pack {

core::Error OpenPackBody(core::IReaderAt& pack, std::int64_t size, std::int64_t held_version,
                         PackBody& body) {
  const std::int64_t version = Version(&pack, size);
  if (core::Error refusal = HeldVersionRefusal(version, held_version)) return refusal;
  body.version = version;
  // The probe proved size == magic_length + 16 + body length.
  body.window = zip::ReaderWindow(pack, magic_length + 8, size - magic_length - 16);
  auto [archive, error] = zip::ZipReader::Open(body.window, body.window.size());
  if (error) return error;
  body.archive = std::move(archive);
  return {};
}

}  // namespace vorna::res::pack
