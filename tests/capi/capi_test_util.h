#pragma once

// For the tests of the C interface: packs that close themselves, a call's
// status beside the text of this thread's last error, and packs opened from
// memory.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "res/pack/pack_test_util.h"
#include "vorna-pack/vorna_pack.h"

namespace vorna::test {

struct PackCloser {
  void operator()(vorna_pack* pack) const { vorna_pack_close(pack); }
};
using Pack = std::unique_ptr<vorna_pack, PackCloser>;

struct StreamCloser {
  void operator()(vorna_pack_stream* stream) const { vorna_pack_stream_close(stream); }
};
using Stream = std::unique_ptr<vorna_pack_stream, StreamCloser>;

// What a call returned and the text this thread's last error then had.
struct Outcome {
  vorna_pack_status status;
  std::string error;

  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << "status " << outcome.status << " \"" << outcome.error << '"';
  }
};

inline Outcome After(vorna_pack_status status) { return {status, vorna_pack_last_error()}; }

// Opens `bytes`, which must outlive the pack, expecting success.
inline Pack OpenMemoryOrFail(const res::pack_test::Bytes& bytes, std::int64_t held_version = 0) {
  vorna_pack* pack = nullptr;
  const vorna_pack_status status = vorna_pack_open_memory(bytes.data(), bytes.size(), held_version, &pack);
  EXPECT_EQ(status, VORNA_PACK_OK) << vorna_pack_last_error();
  return Pack(pack);
}

}  // namespace vorna::test
