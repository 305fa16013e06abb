#pragma once

// What the library's own extraction takes from an open PackReader: the
// ZIP archive it read, so that a pack is opened and checked once. Internal:
// applications see PackReader alone.

#include "vorna-pack/pack_reader.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

class PackReaderAccess {
 public:
  // The archive `reader` holds, reading through the reader's source; null
  // for a reader that holds no pack. It lives as long as the reader, and
  // allows reads from several threads at once where the source does.
  static const zip::ZipReader* Archive(const PackReader& reader);
};

}  // namespace vorna::res::pack
