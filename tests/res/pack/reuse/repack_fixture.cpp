#include "res/pack/reuse/repack_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "core/platform/os.h"
#include "res/deflate/chunk_deflate.h"
#include "res/pack/write/packer.h"
#include "res/zip/zip_writer.h"
#include "support/pack_file.h"

namespace vorna::res::pack::repack_test {

Bytes RandomData(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  return data;
}

std::string_view Text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void WriteTree(const test::ScratchDir& dir, const std::string& root, const Tree& tree) {
  for (const auto& [name, content] : tree) dir.WriteFile(root + name, Text(content));
}

Bytes PackTree(const std::string& root, unsigned threads, PreviousPack* previous) {
  zip_test::MemorySink out;
  const core::Error error = Pack(root, out, {}, threads, previous);
  EXPECT_FALSE(error) << error.message();
  return out.bytes;
}

Bytes BodyOf(const Bytes& pack) {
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
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::size_t DataOffset(const Bytes& pack, const std::string& name) {
  const Bytes body = BodyOf(pack);
  for (const zip_test::CentralHeader& entry : zip_test::ParseBody(body).directory) {
    if (entry.name != name) continue;
    const zip_test::LocalHeader local =
        zip_test::ParseLocal(core::ByteView(body).subspan(entry.offset));
    return kFrameHead + entry.offset + local.size;
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

void RewriteKeepingTime(const test::ScratchDir& dir, const std::string& file,
                        const Bytes& content) {
  const std::filesystem::path path = dir.native(file);
  const auto modified = std::filesystem::last_write_time(path);
  dir.WriteFile(file, Text(content));
  std::filesystem::last_write_time(path, modified);
}

std::vector<Bytes> OwnPieces(const Bytes& content) {
  std::vector<Bytes> pieces;
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(deflate::kChunkSize, content.size() - at);
    const core::ByteView all(content);
    const core::ByteView history = all.subspan(0, at).last(std::min(at, deflate::kDictionarySize));
    const bool last = at + size == content.size();
    pieces.push_back(deflate::DeflateChunk(all.subspan(at, size), history, last).bytes);
    at += size;
  } while (at < content.size());
  return pieces;
}

Bytes OwnData(const Bytes& content) {
  Bytes data;
  for (const Bytes& piece : OwnPieces(content)) data.insert(data.end(), piece.begin(), piece.end());
  return data;
}

void WriteCraftedPack(const test::ScratchDir& dir, const std::vector<CraftedEntry>& entries,
                      const std::string& pack) {
  zip_test::MemorySink body;
  zip::ZipWriter zip(body);
  for (const CraftedEntry& entry : entries) {
    const Bytes content = ReadBytes(dir.native(entry.file));
    const core::Instant modified = core::os::Stat(dir.path(entry.file)).value.modified;
    ASSERT_FALSE(zip.AddEntry({entry.name, modified, core::os::UtcOffsetAt(modified.seconds)}).error);
    ASSERT_FALSE(zip.WriteCompressed(entry.encode(content)));
    ASSERT_FALSE(zip.SetEntryChecksum(zip_test::Crc(content), content.size()));
  }
  ASSERT_FALSE(zip.Finish());
  test::WritePackFile(dir.native(pack), body.bytes);
}

}  // namespace vorna::res::pack::repack_test