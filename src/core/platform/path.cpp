#include "core/platform/path.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

namespace vorna::core::path {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::size_t VolumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && IsLetter(p[0])) return 2;
  // "\\server\share": two separators, a server name, a separator, a share name.
  if (p.size() >= 5 && p[0] == separator && p[1] == separator && p[2] != separator &&
      p[2] != '.') {
    // In "\\srv\pub\a" the server ends at 5 and the share at 9, so the volume is 9 long. A missing
    // or empty share name means no volume at all.
    std::size_t server_end = p.find(separator, 3);
    if (server_end == std::string_view::npos || server_end + 1 >= p.size() ||
        p[server_end + 1] == separator) {
      return 0;
    }
    std::size_t share_end = p.find(separator, server_end + 1);
    return share_end == std::string_view::npos ? p.size() : share_end;
  }
  return 0;
}

namespace {

// Cleans `rest` with `sep` as the separator and puts `volume` in front.
std::string CleanBelow(std::string_view volume, std::string_view rest, char sep) {
  const bool rooted = !rest.empty() && rest[0] == sep;
  std::vector<std::string_view> elements;
  std::size_t leading_parents = 0;  // ".." kept at the front of a relative path
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(sep, start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view element = rest.substr(start, end - start);
    if (element == "..") {
      // Only a name above the kept parents can be cancelled: "a\..\..\b" drops "a", keeps the
      // second ".." and gives "..\b". Below a root a surplus ".." vanishes.
      if (elements.size() > leading_parents) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++leading_parents;
      }
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }

  std::string out(volume);
  if (rooted) out += sep;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += sep;
    out += elements[i];
  }
  // Everything cancelled out, as in "a\..", must not become an empty path.
  if (out.size() == volume.size() && !rooted) out += '.';
  return out;
}

}  // namespace

std::string Clean(std::string_view p) {
  const std::size_t volume_length = VolumeLength(p);
  return CleanBelow(p.substr(0, volume_length), p.substr(volume_length), separator);
}

std::string CleanSlashed(std::string_view p) { return CleanBelow({}, p, '/'); }

std::string_view TrimTrailingSeparators(std::string_view p) {
  const auto is_separator = [](char c) { return c == separator || c == '/'; };
  std::size_t keep = VolumeLength(p);
  if (keep < p.size() && is_separator(p[keep])) ++keep;  // the root's own separator
  std::size_t end = p.size();
  while (end > keep && is_separator(p[end - 1])) --end;
  return p.substr(0, end);
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  p.remove_prefix(std::min(VolumeLength(p), p.size()));
  while (!p.empty() && p.back() == separator) p.remove_suffix(1);
  // A bare volume ends up here as well, so "C:" gives "\".
  if (p.empty()) return std::string(1, separator);
  const std::size_t last = p.rfind(separator);
  return std::string(last == std::string_view::npos ? p : p.substr(last + 1));
}

std::string Directory(std::string_view p) {
  const std::size_t volume = VolumeLength(p);
  const std::size_t last = p.rfind(separator);
  // A last separator inside the volume belongs to the share name, so "\\srv\pub" is its own
  // directory.
  if (last == std::string_view::npos || last < volume) {
    return volume > 0 ? std::string(p.substr(0, volume)) : ".";
  }
  return std::string(p.substr(0, last == volume ? last + 1 : last));
}

namespace {

// A different 64-bit value on each call: a counter from a random start,
// scrambled (the SplitMix64 finaliser) so that names from two processes
// started at once do not run into each other.
std::uint64_t NextToken() {
  static std::atomic<std::uint64_t> counter{[] {
    std::random_device seed;
    return (std::uint64_t{seed()} << 32) ^ seed();
  }()};
  // The odd step visits all 64-bit values before repeating, and the scrambling below maps
  // different inputs to different outputs.
  std::uint64_t z = counter.fetch_add(0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

}  // namespace

std::string TemporarySibling(std::string_view p) {
  // find_last_of gives npos when nothing matches, and adding 1 wraps that to 0. An empty `p`
  // therefore yields the bare name.
  std::size_t directory_length = p.find_last_of("\\/") + 1;  // 0 when there is none
  if (directory_length == 0 && VolumeLength(p) == 2) directory_length = 2;
  std::string temporary(p.substr(0, directory_length));
  temporary += ".vorna-";
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::uint64_t token = NextToken();
  // Highest digit first, leading zeros kept: 7 bytes of prefix and 16 digits make
  // kTemporaryNameLength.
  for (int shift = 60; shift >= 0; shift -= 4) temporary += kDigits[(token >> shift) & 0xF];
  return temporary;
}

}  // namespace vorna::core::path