#pragma once

// For the reading tests: packs built in memory (a body as our ZIP writer
// makes it, framed with a chosen version), the packs of
// tests/fixtures/packs, and a source that fails by throwing.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/io/streams.h"
#include "support/memory_streams.h"

namespace vorna::res::pack_test {

using Bytes = std::vector<std::uint8_t>;

// 2024-03-15 02:30:44 UTC: the version of the fixture packs, and the time
// every file of WriterBody was modified, on a clock at UTC+8.
constexpr std::int64_t kVersion = 1710469844;
constexpr std::int32_t kUtcPlus8 = 8 * 3600;

struct PackedFile {
  std::string name;
  std::string content;
};

// A body as our writer makes it, one entry per file, in order.
Bytes WriterBody(const std::vector<PackedFile>& files);

// The pack around `body`: magic, `version`, the body and its length.
Bytes Frame(std::int64_t version, const Bytes& body);

// The bytes of tests/fixtures/packs/`name`.
Bytes Fixture(const std::string& name);

// A file that a reader holding `held_version` refuses, the code of that
// refusal, and for a file that is no pack the reason the reader gives.
struct Refusal {
  const char* what;
  Bytes pack;
  std::int64_t held_version;
  core::ErrorCode code;
  const char* reason = "";

  // The refusal's text, for a file that `subject` names: "no new contents"
  // for a pack not newer, else "SUBJECT is not a pack: REASON".
  std::string Message(std::string_view subject) const;
};

// Packs of `body` that are not newer than the version held, and files that
// are no pack at all.
std::vector<Refusal> Refusals(const Bytes& body);

// Serves the first `good_reads` reads, then raises a core::Fault; the reads
// may come from several threads at once.
class ThrowingSource : public core::IReaderAt {
 public:
  ThrowingSource(Bytes bytes, int good_reads) : memory_(std::move(bytes)), good_reads_(good_reads) {}
  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override;
  std::int64_t size() const { return memory_.size(); }

 private:
  test::MemorySource memory_;
  std::atomic<int> good_reads_;
};

}  // namespace vorna::res::pack_test