#include "res/pack/unpacker.h"

#include <utility>

#include "core/io/iohelper.h"
#include "res/pack/decode_ahead.h"
#include "res/pack/frame.h"
#include "res/pack/unpack_failed.h"

namespace res::pack {
namespace {

// Hands the entries of the body behind `body` to `on_entry`; returns the
// first error.
core::Error DeliverEntries(zip::ReaderWindow& body, const OnEntryStream& on_entry,
                           unsigned threads) {
  auto [archive, open_error] = zip::ZipReader::Open(body, body.size());
  if (open_error) return open_error;
  if (threads >= 2 && !archive.entries().empty()) {
    DecodeAhead ahead(archive, threads);
    for (const zip::ZipEntry& entry : archive.entries()) {
      auto [content, error] = ahead.OpenNext();
      if (error) return error;
      if (core::Error e = on_entry(entry, *content)) return e;
    }
    return {};
  }
  for (const zip::ZipEntry& entry : archive.entries()) {
    auto [stream, error] = archive.OpenEntry(entry);
    if (error) return error;
    if (core::Error e = on_entry(entry, *stream)) return e;
  }
  return {};
}

}  // namespace

core::Result<std::int64_t> UnpackStreams(core::IReaderAt& r, std::int64_t size,
                                         std::int64_t last_version, const OnEntryStream& on_entry,
                                         unsigned threads) {
  const std::int64_t version = Version(&r, size);
  if (core::Error refusal = HeldVersionRefusal(version, last_version)) {
    return {0, std::move(refusal)};
  }
  try {
    // The probe proved size == magic_length + 16 + body length.
    zip::ReaderWindow body(r, magic_length + 8, size - magic_length - 16);
    if (core::Error error = DeliverEntries(body, on_entry, threads)) return {0, std::move(error)};
    return {version, {}};
  } catch (...) {
    // Whatever went wrong past the probe, the caller learns which pack it was.
    return {version, UnpackFailed()};
  }
}

core::Result<std::int64_t> Unpack(core::IReaderAt& r, std::int64_t size, std::int64_t last_version,
                                  const OnEntry& on_entry, unsigned threads) {
  return UnpackStreams(r, size, last_version,
                       [&](const zip::ZipEntry& entry, core::IReader& content) -> core::Error {
                         // Reading to the end first keeps a damaged entry from reaching on_entry,
                         // at the cost of holding the whole content in memory.
                         auto [data, error] = core::iohelper::ReadToEnd(content);
                         if (error) return error;
                         // This callback returns nothing, so it can stop the unpack only by
                         // throwing.
                         on_entry(entry.name, entry.modified, std::move(data));
                         return {};
                       },
                       threads);
}

}  // namespace res::pack
