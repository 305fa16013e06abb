// Which names and paths Windows file systems can hold.

#include "core/platform/win32/support.h"

#include <algorithm>
#include <climits>

namespace vorna::core::os {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return AsciiLower(a) == b; });
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$; COM and LPT with a digit 1-9 or a
// superscript 1, 2 or 3 (UTF-8 C2 B9, C2 B2, C2 B3).
bool IsDeviceName(std::string_view stem) {
  for (const std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (EqualsIgnoringAsciiCase(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3);
  if (!EqualsIgnoringAsciiCase(prefix, "com") && !EqualsIgnoringAsciiCase(prefix, "lpt")) {
    return false;
  }
  const std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The number of UTF-16 units `text` takes, bytes that are not UTF-8 each
// counting as one.
std::size_t Utf16Length(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return text.size();
  return static_cast<std::size_t>(::MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0));
}

// The longest element Windows file systems store, in UTF-16 units.
constexpr std::size_t kLongestName = 255;
// The longest path any call takes, in UTF-16 units.
constexpr std::size_t kLongestPath = 32767;

}  // namespace

bool CanHoldName(std::string_view element) {
  // The system strips trailing dots and spaces, so "a." would be "a".
  if (!element.empty() && (element.back() == '.' || element.back() == ' ')) return false;
  const auto control = [](char c) { return c >= 1 && c <= 31; };
  if (element.find_first_of("<>\"|?*") != std::string_view::npos ||
      std::any_of(element.begin(), element.end(), control)) {
    return false;
  }
  if (Utf16Length(element) > kLongestName) return false;
  // A device name counts with any extension and with spaces before it.
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return !IsDeviceName(stem);
}

std::string SystemPath(std::string_view path) { return std::string(path); }

bool IsOpenableLength(std::string_view path) {
  // A UTF-8 byte gives at most one UTF-16 unit.
  return path.size() <= kLongestPath || Utf16Length(path) <= kLongestPath;
}

std::size_t SourceDriveLength(std::string_view source_argument) {
  if (source_argument.size() < 2 || source_argument[1] != ':') return 0;
  const char letter = source_argument[0];
  const bool is_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  return is_letter ? 2 : 0;
}

}  // namespace vorna::core::os