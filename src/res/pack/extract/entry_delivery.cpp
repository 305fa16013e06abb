#include "res/pack/extract/entry_delivery.h"

#include "res/pack/extract/decode_ahead.h"

namespace vorna::res::pack {

core::Error DeliverEntries(const zip::ZipReader& archive, std::size_t first, std::size_t end,
                           const OnEntryStream& on_entry, unsigned threads) {
  if (threads >= 2 && first < end) {
    DecodeAhead ahead(archive, first, end, threads);
    for (std::size_t index = first; index < end; ++index) {
      auto [content, error] = ahead.OpenNext();
      if (error) return error;
      if (core::Error e = on_entry(archive.entry(index), *content)) return e;
    }
    return {};
  }
  for (std::size_t index = first; index < end; ++index) {
    auto [stream, error] = archive.OpenEntry(index);
    if (error) return error;
    if (core::Error e = on_entry(archive.entry(index), *stream)) return e;
  }
  return {};
}

}  // namespace vorna::res::pack
