#pragma once

// UTF-16, as Windows programs hold their paths, turned into the UTF-8 that
// the library takes everywhere.

#include <string>
#include <string_view>

namespace vorna::capi {

// `utf16` in UTF-8, in `utf8`. False, leaving `utf8` unspecified, when it
// holds an unpaired surrogate, which no UTF-8 can stand for.
bool Utf8FromUtf16(std::u16string_view utf16, std::string& utf8);

}  // namespace vorna::capi
