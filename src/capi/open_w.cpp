// The C interface's opening of a pack by a UTF-16 path, for Windows
// programs; CMake builds this file on Windows only, as the header declares
// the function there only.

#include <cstdint>
#include <cwchar>
#include <string>

#include "capi/pack_handle.h"
#include "capi/status.h"
#include "capi/utf16.h"
#include "core/error.h"
#include "vorna-pack/pack_reader.h"
#include "vorna-pack/vorna_pack.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows holds UTF-16 in wchar_t");

vorna_pack_status VORNA_PACK_CALL vorna_pack_open_w(const wchar_t* path, std::int64_t held_version,
                                                    vorna_pack** pack) {
  return vorna::capi::Guarded([&] {
    using vorna::capi::NullArgument;
    if (!pack) return NullArgument("vorna_pack_open_w", "pack");
    *pack = nullptr;
    if (!path) return NullArgument("vorna_pack_open_w", "path");
    const std::u16string units(path, path + std::wcslen(path));
    std::string utf8;
    if (!vorna::capi::Utf8FromUtf16(units, utf8)) {
      return vorna::capi::Fail(
          vorna::core::ERR("vorna_pack_open_w: the path holds an unpaired surrogate",
                           vorna::core::ErrorCode::invalid_argument));
    }
    return vorna::capi::HandOver(vorna::PackReader::Open(utf8, held_version), pack);
  });
}
