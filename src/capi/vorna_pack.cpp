// The C interface's opening, listing, lookup and whole reads: each function
// checks its arguments, calls the pack reader and turns its result into a
// status and this thread's last error. No exception leaves a function:
// each runs its work inside Guarded.

#include "vorna-pack/vorna_pack.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "capi/pack_handle.h"
#include "capi/status.h"
#include "capi/thread_error.h"
#include "core/error.h"
#include "core/io/streams.h"
#include "res/pack/read/index_out_of_range.h"
#include "vorna-pack/pack_reader.h"

namespace {

using vorna::capi::Guarded;
using vorna::capi::NullArgument;

// Checks that `pack` has an entry `index`, with the reader's words for one
// that has not.
vorna_pack_status CheckIndex(const vorna_pack& pack, std::size_t index) {
  const std::size_t count = pack.reader.count();
  if (index < count) return VORNA_PACK_OK;
  return vorna::capi::Fail(vorna::res::pack::IndexOutOfRange(index, count));
}

}  // namespace

unsigned VORNA_PACK_CALL vorna_pack_library_version(void) { return VORNA_PACK_VERSION_NUMBER; }

vorna_pack_status VORNA_PACK_CALL vorna_pack_open(const char* path_utf8, std::int64_t held_version,
                                                  vorna_pack** pack) {
  return Guarded([&] {
    if (!pack) return NullArgument("vorna_pack_open", "pack");
    *pack = nullptr;
    if (!path_utf8) return NullArgument("vorna_pack_open", "path_utf8");
    return vorna::capi::HandOver(vorna::PackReader::Open(path_utf8, held_version), pack);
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
    return vorna::capi::HandOver(vorna::PackReader::OpenMemory(bytes, held_version),
                                 pack);
  });
}

void VORNA_PACK_CALL vorna_pack_close(vorna_pack* pack) {
  // The handle and its reader are destroyed when `owned` goes out of scope. NULL is allowed and
  // does nothing. A handle may be closed only once and not used afterwards.
  const std::unique_ptr<vorna_pack> owned(pack);
}

vorna_pack_status VORNA_PACK_CALL vorna_pack_probe(const char* path_utf8, std::int64_t* version) {
  return Guarded([&] {
    if (!path_utf8) return NullArgument("vorna_pack_probe", "path_utf8");
    if (!version) return NullArgument("vorna_pack_probe", "version");
    auto [probed, error] = vorna::PackReader::ProbeVersion(path_utf8);
    if (error) return vorna::capi::Fail(error);
    *version = probed;
    return VORNA_PACK_OK;
  });
}

std::int64_t VORNA_PACK_CALL vorna_pack_version(const vorna_pack* pack) {
  // A NULL pack gives 0 without recording an error, since there is no status to return.
  return pack ? pack->reader.version() : 0;
}

std::size_t VORNA_PACK_CALL vorna_pack_count(const vorna_pack* pack) {
  // NULL counts as a pack without entries, so a loop over its indexes simply does not run.
  return pack ? pack->reader.count() : 0;
}

vorna_pack_status VORNA_PACK_CALL vorna_pack_entry_at(const vorna_pack* pack, std::size_t index,
                                                      vorna_pack_entry* entry) {
  return Guarded([&] {
    if (!pack) return NullArgument("vorna_pack_entry_at", "pack");
    if (!entry) return NullArgument("vorna_pack_entry_at", "entry");
    if (const vorna_pack_status status = CheckIndex(*pack, index)) return status;
    const vorna::PackEntry found = pack->reader.entry(index);
    entry->name = found.name.data();
    entry->size = found.size;
    entry->modified = found.modified;
    return VORNA_PACK_OK;
  });
}

vorna_pack_status VORNA_PACK_CALL vorna_pack_entry_name(const vorna_pack* pack, std::size_t index,
                                                        const char** name, std::size_t* length) {
  return Guarded([&] {
    if (!pack) return NullArgument("vorna_pack_entry_name", "pack");
    if (!name) return NullArgument("vorna_pack_entry_name", "name");
    if (!length) return NullArgument("vorna_pack_entry_name", "length");
    // As in vorna_pack_entry_at, a bad index returns before either output is written.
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

vorna_pack_status VORNA_PACK_CALL vorna_pack_read(const vorna_pack* pack, std::size_t index,
                                                  void* buffer, std::size_t capacity) {
  return Guarded([&] {
    if (!pack) return NullArgument("vorna_pack_read", "pack");
    if (!buffer && capacity != 0) return NullArgument("vorna_pack_read", "buffer");
    const vorna::core::MutableByteView into(static_cast<std::uint8_t*>(buffer), capacity);
    if (vorna::core::Error error = pack->reader.ReadInto(index, into).error)
      return vorna::capi::Fail(error);
    return VORNA_PACK_OK;
  });
}

const char* VORNA_PACK_CALL vorna_pack_last_error(void) { return vorna::capi::ThreadError(); }
