#include "res/pack/format/frame.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/io/little_endian.h"

namespace vorna::res::pack {

void Init() {}

namespace {

// Reads an 8-byte little-endian signed number at `offset`.
core::Result<std::int64_t> ReadInt64At(core::IReaderAt& r, std::int64_t offset) {
  std::array<std::uint8_t, 8> bytes{};
  if (core::Error error = r.ReadAt(bytes, offset).error) return {0, std::move(error)};
  return {core::le::Reader(bytes).I64(), {}};
}

core::Result<std::int64_t> NotAPack(std::string_view subject, std::string_view reason) {
  std::string text(subject);
  text.append(" is not a pack: ").append(reason);
  return {0, core::ERR(std::move(text), core::ErrorCode::not_a_pack)};
}

}  // namespace

core::Result<std::int64_t> ProbeFrame(core::IReaderAt& r, std::int64_t size,
                                      std::string_view subject) {
  if (size < magic_length + 16) return NotAPack(subject, "it is shorter than a pack's frame");

  std::vector<std::uint8_t> magic(static_cast<std::size_t>(magic_length));
  if (core::Error error = r.ReadAt(magic, 0).error) return {0, std::move(error)};
  if (!std::equal(magic.begin(), magic.end(), pack_magic.begin(), pack_magic.end())) {
    return NotAPack(subject, "its magic is wrong");
  }

  auto [body_length, trailer_error] = ReadInt64At(r, size - 8);
  if (trailer_error) return {0, std::move(trailer_error)};
  // Signed 64-bit sum with wrap-around, so that a hostile trailer cannot
  // overflow into undefined behaviour.
  const auto framed = static_cast<std::int64_t>(static_cast<std::uint64_t>(magic_length) +
                                                static_cast<std::uint64_t>(body_length) + 16u);
  if (framed != size) return NotAPack(subject, "its trailer does not match its size");

  auto [version, version_error] = ReadInt64At(r, magic_length);
  if (version_error) return {0, std::move(version_error)};
  if (version == 0) return NotAPack(subject, "its version is 0");
  return {version, {}};
}

std::int64_t Version(core::IReaderAt* r, std::int64_t size) noexcept {
  if (r == nullptr) return 0;
  try {
    // Every failure means "not a pack"; the subject is never shown.
    auto [version, error] = ProbeFrame(*r, size, {});
    return error ? 0 : version;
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