#include "capi/pack_handle.h"

#include <utility>

#include "capi/status.h"

namespace vorna::capi {

vorna_pack_status HandOver(core::Result<vorna::PackReader> opened, vorna_pack** pack,
                           std::unique_ptr<core::IReaderAt> source) {
  if (opened.error) return Fail(opened.error);
  auto handle = std::make_unique<vorna_pack>();
  handle->source = std::move(source);
  handle->reader = std::move(opened.value);
  *pack = handle.release();  // vorna_pack_close takes it back
  return VORNA_PACK_OK;
}

}  // namespace vorna::capi
