#pragma once

// An archive's central directory, kept as the bytes it was read as: one read
// of the directory, one pass over it to check every header, and a table of
// where each header lies. Opening makes no object, string or allocation per
// entry; an entry's fields, its time among them, are decoded when that entry
// is asked for.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/io/streams.h"
#include "core/platform/large_buffer.h"
#include "res/zip/zip_entry.h"

namespace vorna::res::zip {

// Where the end records put the directory.
struct DirectoryPlace {
  std::int64_t start = 0;  // its first header in the source
  std::int64_t base = 0;   // added to every local header offset
  std::uint64_t entry_count = 0;  // as the end record claims it
  std::uint64_t size = 0;         // likewise
};

class CentralDirectory {
 public:
  // No entries.
  CentralDirectory() = default;

  // Reads the directory headers one after another from `place.start` in the
  // first `size` bytes of `source`, up to the first that is cut short by
  // the end of the source ("unexpected EOF"), lacks its signature or lacks
  // a zip64 value it must have ("zip: not a valid zip file"). The number of
  // headers read must agree with the claimed count modulo 65,536; if not,
  // that error is returned. A read error of the source is returned as it is.
  //
  // The directory alone must then show that no two entries share bytes:
  // taken in the order of their local header offsets, each entry's local
  // header (30 bytes), its name as the directory gives it and its
  // compressed data end at or before the next entry's local header, and the
  // last entry's at or before the directory; otherwise "zip: not a valid zip
  // file". A directory in offset order, as our writer's are, is checked in
  // the same pass; one in another order is sorted first.
  //
  // Memory follows the bytes read: the first read takes the claimed size
  // and one header more, as far as the source goes, and only headers found
  // beyond it make more room. No claimed count reserves anything.
  static core::Result<CentralDirectory> Read(core::IReaderAt& source, std::int64_t size,
                                             const DirectoryPlace& place);

  // Whether a sound central directory header lies at `offset` in the first
  // `size` bytes of `source`: read whole, with its signature and the zip64
  // values it needs. A failed read counts as no header.
  static bool HeaderAt(core::IReaderAt& source, std::int64_t size, std::int64_t offset);

  std::size_t count() const { return offsets_.size(); }

  // The name of entry `index` as stored, followed by a NUL byte; it stays
  // where it is as long as the directory does, moves included.
  std::string_view name(std::size_t index) const;

  // Entry `index`, decoded; its name is name(index).
  ZipEntry entry(std::size_t index) const;

 private:
  struct Span;

  Span SpanOf(std::size_t index) const;
  std::int64_t LocalOffset(std::size_t index) const;
  bool BoundOutOfOrder();

  // The headers, each kept as stored except that its name has moved one
  // byte toward the front, over the last byte of the local header offset,
  // and is followed by a NUL; that byte took the place of the signature's
  // first byte, which was checked and is needed no more.
  core::os::LargeBuffer bytes_;
  std::vector<std::size_t> offsets_;  // of each header in bytes_
  std::int64_t start_ = 0;
  std::int64_t base_ = 0;
  // Each entry's data_limit, for a directory out of offset order only; in
  // order, it is the next entry's local header offset.
  std::vector<std::int64_t> limits_;
};

}  // namespace vorna::res::zip
