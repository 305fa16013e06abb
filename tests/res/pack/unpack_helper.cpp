#include "res/pack/unpack_helper.h"

#include <utility>

#include "core/io/iohelper.h"
#include "res/pack/format/unpack_failed.h"
#include "vorna-pack/pack_reader.h"
#include "res/pack/read/pack_reader_access.h"

namespace vorna::res::pack_test {

core::Result<std::int64_t> UnpackStreams(core::IReaderAt& r, std::int64_t size,
                                         std::int64_t held_version,
                                         const pack::OnEntryStream& on_entry, unsigned threads) {
  auto [reader, error] = pack::PackReader::Open(r, size, held_version);
  if (error) return {0, std::move(error)};
  try {
    const zip::ZipReader& archive = *pack::PackReaderAccess::Archive(reader);
    if (core::Error e =
            pack::DeliverEntries(archive, 0, archive.count(), on_entry, threads)) {
      return {0, std::move(e)};
    }
  } catch (...) {
    return {0, pack::UnpackFailed()};
  }
  return {reader.version(), {}};
}

core::Result<std::int64_t> Unpack(core::IReaderAt& r, std::int64_t size, std::int64_t held_version,
                                  const OnEntry& on_entry, unsigned threads) {
  return UnpackStreams(
      r, size, held_version,
      [&](const zip::ZipEntry& entry, core::IReader& content) -> core::Error {
        auto [data, error] = core::iohelper::ReadToEnd(content);
        if (error) return error;
        on_entry(std::string(entry.name), entry.modified, std::move(data));
        return {};
      },
      threads);
}

}  // namespace vorna::res::pack_test
