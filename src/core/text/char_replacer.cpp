#include "core/text/char_replacer.h"

namespace vorna::core {
namespace {

// Where char is signed, bytes from 0x80 up are negative and would index before the table.
std::size_t Index(char c) { return static_cast<unsigned char>(c); }

}  // namespace

CharReplacer::CharReplacer(std::initializer_list<Pair> pairs) {
  for (const Pair& pair : pairs) {
    std::optional<std::string>& slot = replacements_[Index(pair.from)];
    if (!slot) slot.emplace(pair.to);
  }
}

std::string CharReplacer::Replace(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (const std::optional<std::string>& replacement = replacements_[Index(c)]) {
      out += *replacement;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vorna::core