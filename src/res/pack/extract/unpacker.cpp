#include "res/pack/extract/unpacker.h"

#include <utility>

#include "core/io/iohelper.h"
#include "res/pack/extract/decode_ahead.h"
#include "res/pack/format/frame.h"
#include "res/pack/format/unpack_failed.h"

namespace vorna::res::pack {

core::Result<std::int64_t> UnpackArchive(core::IReaderAt& r, std::int64_t size,
                                         std::int64_t last_version, const OnArchive& on_archive) {
  const std::int64_t version = Version(&r, size);
  if (core::Error refusal = HeldVersionRefusal(version, last_version)) {
    return {0, std::move(refusal)};
  }
  try {
    // The probe proved size == magic_length + 16 + body length.
    zip::ReaderWindow body(r, magic_length + 8, size - magic_length - 16);
    auto [archive, open_error] = zip::ZipReader::Open(body, body.size());
    if (open_error) return {0, std::move(open_error)};
    if (core::Error error = on_archive(archive)) return {0, std::move(error)};
    return {version, {}};
  } catch (...) {
    // Whatever went wrong past the probe, the caller learns which pack it was.
    return {version, UnpackFailed()};
  }
}

core::Error DeliverEntries(const zip::ZipReader& archive, std::size_t first, std::size_t end,
                           const OnEntryStream& on_entry, unsigned threads) {
  const std::vector<zip::ZipEntry>& entries = archive.entries();
  if (threads >= 2 && first < end) {
    DecodeAhead ahead(archive, first, end, threads);
    for (std::size_t index = first; index < end; ++index) {
      auto [content, error] = ahead.OpenNext();
      if (error) return error;
      if (core::Error e = on_entry(entries[index], *content)) return e;
    }
    return {};
  }
  for (std::size_t index = first; index < end; ++index) {
    auto [stream, error] = archive.OpenEntry(entries[index]);
    if (error) return error;
    if (core::Error e = on_entry(entries[index], *stream)) return e;
  }
  return {};
}

core::Result<std::int64_t> UnpackStreams(core::IReaderAt& r, std::int64_t size,
                                         std::int64_t last_version, const OnEntryStream& on_entry,
                                         unsigned threads) {
  return UnpackArchive(r, size, last_version, [&](const zip::ZipReader& archive) {
    return DeliverEntries(archive, 0, archive.entries().size(), on_entry, threads);
  });
}

core::Result<std::int64_t> Unpack(core::IReaderAt& r, std::int64_t size, std::int64_t last_version,
                                  const OnEntry& on_entry, unsigned threads) {
  return UnpackStreams(r, size, last_version,
                       [&](const zip::ZipEntry& entry, core::IReader& content) -> core::Error {
                         auto [data, error] = core::iohelper::ReadToEnd(content);
                         if (error) return error;
                         on_entry(entry.name, entry.modified, std::move(data));
                         return {};
                       },
                       threads);
}

}  // namespace vorna::res::pack