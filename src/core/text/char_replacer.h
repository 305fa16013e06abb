#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::core {

// Rewrites chosen single characters of a text in one left-to-right pass:
// each listed character is replaced, every other one is copied, and a
// replacement is never scanned again.
class CharReplacer {
 public:
  struct Pair {
    char from;
    std::string_view to;
  };

  // When a character is listed more than once, its first pair counts.
  explicit CharReplacer(std::initializer_list<Pair> pairs);

  std::string Replace(std::string_view text) const;

 private:
  std::array<std::optional<std::string>, 256> replacements_;
};

}  // namespace vorna::core