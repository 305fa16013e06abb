// The C interface's unpacking to disk: the C++ Extract over an open pack,
// with the C options and callbacks turned into its own.

#include "vorna-pack/vorna_pack.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "capi/pack_handle.h"
#include "capi/status.h"
#include "core/error.h"
#include "vorna-pack/extract.h"

namespace {

using vorna::SkipReason;

static_assert(VORNA_PACK_SKIP_LEADS_OUTSIDE == static_cast<int>(SkipReason::leads_outside));
static_assert(VORNA_PACK_SKIP_THROUGH_LINK == static_cast<int>(SkipReason::through_link));
static_assert(VORNA_PACK_SKIP_EMPTY_NAME == static_cast<int>(SkipReason::empty_name));
static_assert(VORNA_PACK_SKIP_NAME_TOO_LONG == static_cast<int>(SkipReason::name_too_long));
static_assert(VORNA_PACK_SKIP_DIRECTORY_WITH_DATA ==
              static_cast<int>(SkipReason::directory_with_data));

// The size of the options' first version, that of 1.1, which ends with
// `context`; a caller built against it passes no less. Later versions add
// fields after it, which callers built earlier lack.
constexpr std::size_t kFirstOptionsSize =
    offsetof(vorna_pack_extract_options, context) + sizeof(void*);

// The caller's options as far as its `size` covers them; fields it lacks
// stay 0. Refuses a size that no version of the structure has had, or one
// this library does not know yet.
vorna::core::Result<vorna_pack_extract_options> KnownOptions(
    const vorna_pack_extract_options* options) {
  vorna_pack_extract_options known{};
  if (!options) return {known, {}};
  if (options->size < kFirstOptionsSize || options->size > sizeof known) {
    return {known, vorna::core::ERR(
                       "vorna_pack_extract: options->size is " + std::to_string(options->size) +
                           ", where this library takes " + std::to_string(kFirstOptionsSize) +
                           " to " + std::to_string(sizeof known) + " bytes",
                       vorna::core::ErrorCode::invalid_argument)};
  }
  std::memcpy(&known, options, options->size);
  return {known, {}};
}

// The C options as the C++ Extract takes them. The callbacks get
// NUL-terminated copies of the texts, which live for the call.
vorna::ExtractOptions ExtractOptionsOf(const vorna_pack_extract_options& options) {
  vorna::ExtractOptions extract;
  extract.threads = options.threads;
  if (const auto on_written = options.on_written) {
    extract.on_written = [on_written, context = options.context](std::string_view path) {
      const std::string text(path);
      on_written(context, text.c_str());
    };
  }
  if (const auto on_skipped = options.on_skipped) {
    extract.on_skipped = [on_skipped, context = options.context](std::string_view name,
                                                                 SkipReason reason) {
      const std::string text(name);
      const std::string reason_text(vorna::SkipReasonText(reason));
      on_skipped(context, text.c_str(), static_cast<vorna_pack_skip_reason>(reason),
                 reason_text.c_str());
    };
  }
  return extract;
}

}  // namespace

vorna_pack_status VORNA_PACK_CALL vorna_pack_extract(const vorna_pack* pack,
                                                     const char* destination_utf8,
                                                     const vorna_pack_extract_options* options) {
  return vorna::capi::Guarded([&] {
    using vorna::capi::NullArgument;
    if (!pack) return NullArgument("vorna_pack_extract", "pack");
    if (!destination_utf8) return NullArgument("vorna_pack_extract", "destination_utf8");
    auto [known, refused] = KnownOptions(options);
    if (refused) return vorna::capi::Fail(refused);
    const vorna::core::Error error =
        vorna::Extract(pack->reader, destination_utf8, ExtractOptionsOf(known)).error;
    if (error) return vorna::capi::Fail(error);
    return VORNA_PACK_OK;
  });
}
