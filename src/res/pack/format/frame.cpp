#include "res/pack/format/frame.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/io/little_endian.h"

namespace vorna::res::pack {

void Init() {}

namespace {

// Reads an 8-byte little-endian signed number at `offset`; false on any
// read error, a short read included.
bool ReadInt64At(core::IReaderAt& r, std::int64_t offset, std::int64_t& value) {
  std::array<std::uint8_t, 8> bytes{};
  if (r.ReadAt(bytes, offset).error) return false;
  value = core::le::Reader(bytes).I64();
  return true;
}

std::int64_t Probe(core::IReaderAt& r, std::int64_t size) {
  if (size < magic_length + 16) return 0;

  std::vector<std::uint8_t> magic(static_cast<std::size_t>(magic_length));
  if (r.ReadAt(magic, 0).error) return 0;
  if (!std::equal(magic.begin(), magic.end(), pack_magic.begin(), pack_magic.end())) return 0;

  std::int64_t body_length = 0;
  if (!ReadInt64At(r, size - 8, body_length)) return 0;
  // Signed 64-bit sum with wrap-around, so that a hostile trailer cannot
  // overflow into undefined behaviour.
  const auto framed = static_cast<std::int64_t>(static_cast<std::uint64_t>(magic_length) +
                                                static_cast<std::uint64_t>(body_length) + 16u);
  if (framed != size) return 0;

  std::int64_t version = 0;
  if (!ReadInt64At(r, magic_length, version)) return 0;
  return version;
}

}  // namespace

std::int64_t Version(core::IReaderAt* r, std::int64_t size) noexcept {
  if (r == nullptr) return 0;
  try {
    return Probe(*r, size);
  } catch (...) {
    // The probe never fails outward: every fault means "not a pack".
    return 0;
  }
}

core::Error HeldVersionRefusal(std::int64_t version, std::int64_t held_version) {
  if (version == 0) return core::ERR("no new contents", core::ErrorCode::not_a_pack);
  if (version <= held_version) return core::ERR("no new contents", core::ErrorCode::not_newer);
  return {};
}

}  // namespace vorna::res::pack