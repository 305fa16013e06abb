#include "capi/utf16.h"

#include <cstddef>
#include <cstdint>

namespace vorna::capi {
namespace {

bool IsLeadSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsTrailSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(char32_t code_point, std::string& out) {
  const auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

bool Utf8FromUtf16(std::u16string_view utf16, std::string& utf8) {
  utf8.clear();
  utf8.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = utf16[i];
    if (IsTrailSurrogate(unit)) return false;
    if (!IsLeadSurrogate(unit)) {
      AppendUtf8(unit, utf8);
      continue;
    }
    if (i + 1 == utf16.size() || !IsTrailSurrogate(utf16[i + 1])) return false;
    const char32_t trail = utf16[++i];
    AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00), utf8);
  }
  return true;
}

}  // namespace vorna::capi
