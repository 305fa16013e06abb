#pragma once

// The UTF-8 test behind an entry's name flag.

#include <string_view>

namespace vorna::res::zip {

// True when an entry named `name` gets the UTF-8 name flag: the name is
// well-formed UTF-8 and holds at least one character below U+0020, above
// U+007D, or equal to U+005C (the backslash). A name with any ill-formed
// sequence (a stray or truncated byte, an overlong form, an encoded
// surrogate, a value above U+10FFFF) never gets the flag.
bool NeedsUtf8Flag(std::string_view name);

}  // namespace vorna::res::zip