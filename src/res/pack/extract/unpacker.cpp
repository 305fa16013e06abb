#include "res/pack/extract/unpacker.h"

#include <utility>

#include "core/io/iohelper.h"
#include "res/pack/extract/decode_ahead.h"
#include "res/pack/format/pack_body.h"
#include "res/pack/format/unpack_failed.h"

namespace vorna::res::pack {

core::Result<std::int64_t> UnpackArchive(core::IReaderAt& r, std::int64_t size,
                                         std::int64_t last_version, const OnArchive& on_archive) {
  PackBody body;
  try {
    if (core::Error error = OpenPackBody(r, size, last_version, body)) return {0, std::move(error)};
    if (core::Error error = on_archive(body.archive)) return {0, std::move(error)};
    return {body.version, {}};
  } catch (...) {
    // Whatever went wrong past the probe, the caller learns which pack it was.
    return {body.version, UnpackFailed()};
  }
}

core::Error DeliverEntries(const zip::ZipReader& archive, const OnEntryStream& on_entry,
                           unsigned threads) {
  if (threads >= 2 && archive.count() > 0) {
    DecodeAhead ahead(archive, threads);
    for (std::size_t i = 0; i < archive.count(); ++i) {
      auto [content, error] = ahead.OpenNext();
      if (error) return error;
      if (core::Error e = on_entry(archive.entry(i), *content)) return e;
    }
    return {};
  }
  for (std::size_t i = 0; i < archive.count(); ++i) {
    auto [stream, error] = archive.OpenEntry(i);
    if (error) return error;
    if (core::Error e = on_entry(archive.entry(i), *stream)) return e;
  }
  return {};
}

core::Result<std::int64_t> UnpackStreams(core::IReaderAt& r, std::int64_t size,
                                         std::int64_t last_version, const OnEntryStream& on_entry,
                                         unsigned threads) {
  return UnpackArchive(r, size, last_version, [&](const zip::ZipReader& archive) {
    return DeliverEntries(archive, on_entry, threads);
  });
}

core::Result<std::int64_t> Unpack(core::IReaderAt& r, std::int64_t size, std::int64_t last_version,
                                  const OnEntry& on_entry, unsigned threads) {
  return UnpackStreams(r, size, last_version,
                       [&](const zip::ZipEntry& entry, core::IReader& content) -> core::Error {
                         auto [data, error] = core::iohelper::ReadToEnd(content);
                         if (error) return error;
                         on_entry(std::string(entry.name), entry.modified, std::move(data));
                         return {};
                       },
                       threads);
}

}  // namespace vorna::res::pack