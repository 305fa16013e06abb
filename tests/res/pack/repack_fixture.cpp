#include "res/pack/repack_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "res/pack/packer.h"

namespace res::pack::repack_test {

Bytes RandomData(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  return data;
}

std::string_view Text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void WriteTree(const vorna_test::ScratchDir& dir, const std::string& root, const Tree& tree) {
  for (const auto& [name, content] : tree) dir.WriteFile(root + name, Text(content));
}

Bytes PackTree(const std::string& root, unsigned threads, PreviousPack* previous) {
  zip_test::MemorySink out;
  const core::Error error = Pack(root, out, {}, threads, previous);
  EXPECT_FALSE(error) << error.message();
  return out.bytes;
}

Bytes BodyOf(const Bytes& pack) {
  // A pack of just the head and trailer passes and gives an empty body; a shorter one would make
  // the range below run backwards.
  if (pack.size() < kFrameHead + kTrailer) {
    ADD_FAILURE() << "no pack";
    return {};
  }
  return Bytes(pack.begin() + kFrameHead, pack.end() - kTrailer);
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the raw characters, whitespace included; a file that cannot be opened gives no bytes.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::size_t DataOffset(const Bytes& pack, const std::string& name) {
  const Bytes body = BodyOf(pack);
  for (const zip_test::CentralHeader& entry : zip_test::ParseBody(body).directory) {
    if (entry.name != name) continue;
    const zip_test::LocalHeader local =
        zip_test::ParseLocal(core::ByteView(body).subspan(entry.offset));
    // The entry's offset counts from the start of the body, so with offset 200 and a local header
    // of 50 bytes the data starts at kFrameHead + 250 in the pack.
    return kFrameHead + entry.offset + local.size;
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

}  // namespace res::pack::repack_test
