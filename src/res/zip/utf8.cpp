#include "res/zip/utf8.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorna::res::zip {
namespace {

// Decodes the character at `bytes[pos]` and advances `pos` past it; nothing
// when the bytes there are not a well-formed sequence.
std::optional<char32_t> DecodeAt(std::string_view bytes, std::size_t& pos) {
  const auto lead = static_cast<std::uint8_t>(bytes[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;  // below it the sequence is overlong
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    smallest = 0x10000;
  } else {
    return std::nullopt;  // a continuation byte, or 0xF8 to 0xFF, as a lead
  }
  if (length > bytes.size() - pos) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(bytes[pos + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  pos += length;
  return value;
}

bool NeedsFlag(char32_t c) { return c < 0x20 || c > 0x7D || c == 0x5C; }

}  // namespace

bool NeedsUtf8Flag(std::string_view name) {
  bool needs = false;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::optional<char32_t> c = DecodeAt(name, pos);
    if (!c) return false;
    needs = needs || NeedsFlag(*c);
  }
  return needs;
}

}  // namespace vorna::res::zip