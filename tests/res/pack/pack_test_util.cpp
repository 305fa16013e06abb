#include "res/pack/pack_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/error.h"
#include "core/io/little_endian.h"
#include "res/pack/format/frame.h"
#include "res/zip/zip_writer.h"

namespace vorna::res::pack_test {

Bytes WriterBody(const std::vector<PackedFile>& files) {
  test::MemoryWriter sink;
  zip::ZipWriter writer(sink);
  for (const PackedFile& file : files) {
    EXPECT_EQ(writer.AddEntry({file.name, {kVersion, 0}, kUtcPlus8}).value, zip::AddStatus::added);
    EXPECT_FALSE(writer.Write({reinterpret_cast<const std::uint8_t*>(file.content.data()),
                               file.content.size()}));
  }
  EXPECT_FALSE(writer.Finish());
  return sink.bytes;
}

Bytes Frame(std::int64_t version, const Bytes& body) {
  core::le::Builder b;
  // The length comes from the body as given, so even a damaged body gets a matching trailer. An
  // empty body gives 17 + 8 + 8 = 33 bytes.
  b.Text(pack::pack_magic).I64(version).Bytes(body).I64(static_cast<std::int64_t>(body.size()));
  return b.bytes();
}

Bytes Fixture(const std::string& name) {
  std::ifstream in(std::string(VORNA_FIXTURES_DIR) + "/packs/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Refusal> Refusals(const Bytes& body) {
  Bytes appended = Frame(kVersion, body);
  appended.push_back(0);
  const std::string text = "just a text file, not a pack at all";
  using enum core::ErrorCode;
  return {
      {"the same version", Frame(kVersion, body), kVersion, not_newer},
      {"an older version", Frame(kVersion, body), kVersion + 1, not_newer},
      {"a negative version", Frame(-1, body), 0, not_newer},
      {"version 0", Frame(0, body), 0, not_a_pack, "its version is 0"},
      {"a byte appended", appended, 0, not_a_pack, "its trailer does not match its size"},
      {"a text file", Bytes(text.begin(), text.end()), 0, not_a_pack, "its magic is wrong"},
      {"a frame cut short", Bytes(appended.begin(), appended.begin() + 32), 0, not_a_pack,
       "it is shorter than a pack's frame"},
      {"nothing at all", Bytes(), 0, not_a_pack, "it is shorter than a pack's frame"},
  };
}

std::string Refusal::Message(std::string_view subject) const {
  if (code == core::ErrorCode::not_newer) return "no new contents";
  return std::string(subject) + " is not a pack: " + reason;
}

core::IoResult ThrowingSource::ReadAt(core::MutableByteView buffer, std::int64_t offset) {
  // Test and decrement are one atomic step, so concurrent callers cannot share a turn: with 2 good
  // reads, callers see 2, 1, then 0, which throws.
  if (good_reads_-- <= 0) throw core::Fault("device gone");
  return memory_.ReadAt(buffer, offset);
}

}  // namespace vorna::res::pack_test