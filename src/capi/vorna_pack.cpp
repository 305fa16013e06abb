// The C interface: each function checks its arguments, calls the pack
// reader and turns its result into a status and this thread's last error.
// No exception leaves a function: each runs its work inside Guarded.

#include "vorna-pack/vorna_pack.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "capi/status.h"
#include "capi/thread_error.h"
#include "core/error.h"
#include "core/io/streams.h"
#include "res/pack/read/pack_reader.h"
#include "res/pack/format/unpack_failed.h"

// An open pack, behind the opaque type of the header.
struct vorna_pack {
  vorna::res::pack::PackReader reader;
};

namespace {

// Runs `work`, the body of one function, and turns an exception it meets
// into a status, so that none leaves the library.
template <typename Work>
vorna_pack_status Guarded(Work&& work) noexcept {
  try {
    return work();
  } catch (...) {
    return vorna::capi::Fail(vorna::res::pack::UnpackFailed());
  }
}

// A caller's mistake: `argument` of `function` is NULL.
vorna_pack_status NullArgument(const char* function, const char* argument) {
  return vorna::capi::Fail(vorna::core::ERR(std::string(function) + ": " + argument + " is NULL",
                              vorna::core::ErrorCode::invalid_argument));
}

// Checks that `pack` has an entry `index`, with the reader's words for one
// that has not.
vorna_pack_status CheckIndex(const vorna_pack& pack, std::size_t index) {
  const std::size_t count = pack.reader.count();
  if (index < count) return VORNA_PACK_OK;
  return vorna::capi::Fail(vorna::core::ERR(
      "no entry " + std::to_string(index) + ": the pack has " + std::to_string(count),
      vorna::core::ErrorCode::invalid_argument));
}

// Hands the reader that an opening gave over to the caller as *pack.
vorna_pack_status Opened(vorna::core::Result<vorna::res::pack::PackReader> opened, vorna_pack** pack) {
  if (opened.error) return vorna::capi::Fail(opened.error);
  auto handle = std::make_unique<vorna_pack>();
  handle->reader = std::move(opened.value);
  *pack = handle.release();  // vorna_pack_close takes it back
  return VORNA_PACK_OK;
}

}  // namespace

unsigned VORNA_PACK_CALL vorna_pack_library_version(void) { return VORNA_PACK_VERSION_NUMBER; }

vorna_pack_status VORNA_PACK_CALL vorna_pack_open(const char* path_utf8, std::int64_t held_version,
                                                  vorna_pack** pack) {
  return Guarded([&] {
    if (!pack) return NullArgument("vorna_pack_open", "pack");
    *pack = nullptr;
    if (!path_utf8) return NullArgument("vorna_pack_open", "path_utf8");
    return Opened(vorna::res::pack::PackReader::Open(path_utf8, held_version), pack);
  });
}

vorna_pack_status VORNA_PACK_CALL vorna_pack_open_memory(const void* data, std::size_t size,
                                                         std::int64_t held_version,
                                                         vorna_pack** pack) {
  return Guarded([&] {
    if (!pack) return NullArgument("vorna_pack_open_memory", "pack");
    *pack = nullptr;
    if (!data && size != 0) return NullArgument("vorna_pack_open_memory", "data");
    const vorna::core::ByteView bytes(static_cast<const std::uint8_t*>(data), size);
    return Opened(vorna::res::pack::PackReader::OpenMemory(bytes, held_version), pack);
  });
}

void VORNA_PACK_CALL vorna_pack_close(vorna_pack* pack) {
  const std::unique_ptr<vorna_pack> owned(pack);
}

std::int64_t VORNA_PACK_CALL vorna_pack_version(const vorna_pack* pack) {
  return pack ? pack->reader.version() : 0;
}

std::size_t VORNA_PACK_CALL vorna_pack_count(const vorna_pack* pack) {
  return pack ? pack->reader.count() : 0;
}

vorna_pack_status VORNA_PACK_CALL vorna_pack_entry_at(const vorna_pack* pack, std::size_t index,
                                                      vorna_pack_entry* entry) {
  return Guarded([&] {
    if (!pack) return NullArgument("vorna_pack_entry_at", "pack");
    if (!entry) return NullArgument("vorna_pack_entry_at", "entry");
    if (const vorna_pack_status status = CheckIndex(*pack, index)) return status;
    const vorna::res::pack::PackEntry found = pack->reader.entry(index);
    entry->name = found.name.data();
    entry->size = found.size;
    entry->modified = found.modified.instant.seconds;
    return VORNA_PACK_OK;
  });
}

vorna_pack_status VORNA_PACK_CALL vorna_pack_entry_name(const vorna_pack* pack, std::size_t index,
                                                        const char** name, std::size_t* length) {
  return Guarded([&] {
    if (!pack) return NullArgument("vorna_pack_entry_name", "pack");
    if (!name) return NullArgument("vorna_pack_entry_name", "name");
    if (!length) return NullArgument("vorna_pack_entry_name", "length");
    if (const vorna_pack_status status = CheckIndex(*pack, index)) return status;
    const std::string_view stored = pack->reader.entry(index).name;
    *name = stored.data();
    *length = stored.size();
    return VORNA_PACK_OK;
  });
}

vorna_pack_status VORNA_PACK_CALL vorna_pack_find(const vorna_pack* pack, const char* name,
                                                  std::size_t* index) {
  return Guarded([&] {
    if (!pack) return NullArgument("vorna_pack_find", "pack");
    if (!name) return NullArgument("vorna_pack_find", "name");
    if (!index) return NullArgument("vorna_pack_find", "index");
    auto [found, error] = pack->reader.Find(name);
    if (error) return vorna::capi::Fail(error);
    *index = found;
    return VORNA_PACK_OK;
  });
}

vorna_pack_status VORNA_PACK_CALL vorna_pack_read(const vorna_pack* pack, std::size_t index, void* buffer,
                                                  std::size_t capacity) {
  return Guarded([&] {
    if (!pack) return NullArgument("vorna_pack_read", "pack");
    if (!buffer && capacity != 0) return NullArgument("vorna_pack_read", "buffer");
    const vorna::core::MutableByteView into(static_cast<std::uint8_t*>(buffer), capacity);
    if (vorna::core::Error error = pack->reader.ReadInto(index, into).error) return vorna::capi::Fail(error);
    return VORNA_PACK_OK;
  });
}

const char* VORNA_PACK_CALL vorna_pack_last_error(void) { return vorna::capi::ThreadError(); }
