#include "res/pack/parity_packs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "res/zip/zip_test_util.h"
#include "res/zip/zip_writer.h"
#include "support/memory_streams.h"

namespace vorna::res::pack_test {
namespace {

namespace fs = std::filesystem;

// Few and short, so that names meet; "A" meets "a" where letter case
// does not count.
constexpr const char* kElements[] = {"a", "b", "A", "c", "d", "e"};

class Draw {
 public:
  explicit Draw(unsigned seed) : random_(seed) {}

  unsigned Below(unsigned bound) { return static_cast<unsigned>(random_() % bound); }
  bool OneIn(unsigned chances) { return Below(chances) == 0; }

  // A path of one to three elements, mostly beginning with a separator,
  // now and then spelled the long way round.
  std::string Path() {
    std::string path = OneIn(6) ? "" : "\\";
    const unsigned depth = 1 + Below(3);
    for (unsigned i = 0; i < depth; ++i) {
      if (i > 0) {
        static constexpr const char* kSeparators[] = {"/", "\\\\", "\\.\\", "\\", "\\", "\\"};
        path += kSeparators[Below(6)];
      }
      path += kElements[Below(6)];
    }
    return path;
  }

  // A file's path: its last element mostly has a suffix, which no
  // directory has, so that not every run ends at a clash.
  std::string FilePath() { return OneIn(3) ? Path() : Path() + ".txt"; }

  // Small mostly; now and then large enough that writing it takes a while.
  std::string Content(unsigned number) {
    std::string content = "entry " + std::to_string(number) + "\n";
    if (OneIn(5)) {
      const std::size_t size = 64 * 1024 + Below(64 * 1024);
      while (content.size() < size) content += static_cast<char>('a' + Below(26));
    }
    return content;
  }

 private:
  std::mt19937 random_;
};

// Makes `item` below `root` as PrepareDestination describes it; one that
// cannot be made where an earlier one stands is left out.
void Make(const fs::path& root, const std::string& item, const std::string& content) {
  const fs::path path = root / fs::path(item);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (content.empty()) {
    fs::create_directories(path, error);
    return;
  }
  if (fs::exists(path, error)) return;
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

RawEntry Deflated(std::string name, std::string_view content) {
  const core::ByteView bytes = zip_test::View(content);
  return {std::move(name), zip_test::RawDeflate(bytes, 9, 8), zip_test::Crc(bytes), content.size()};
}

RawEntry WithWrongCrc(RawEntry entry) {
  entry.crc ^= 1;
  return entry;
}

RawEntry WithBrokenDeflate(RawEntry entry) {
  entry.deflate = {0x07, 0, 0, 0, 0};  // a block of the reserved type 3
  return entry;
}

Bytes PackOfRaw(const std::vector<RawEntry>& entries) {
  test::MemoryWriter body;
  zip::ZipWriter zip(body);
  for (const RawEntry& entry : entries) {
    EXPECT_EQ(zip.AddEntry({entry.name, {kVersion, 0}, kUtcPlus8}).value, zip::AddStatus::added);
    EXPECT_FALSE(zip.WriteCompressed(entry.deflate));
    EXPECT_FALSE(zip.SetEntryChecksum(entry.crc, entry.size));
  }
  EXPECT_FALSE(zip.Finish());
  return Frame(kVersion, body.bytes);
}

ClashingPack DrawClashingPack(unsigned seed) {
  Draw draw(seed);
  std::vector<RawEntry> entries;
  const unsigned count = 4 + draw.Below(11);
  for (unsigned i = 0; i < count; ++i) {
    switch (draw.Below(10)) {
      case 0:
        entries.push_back(Deflated(draw.Path() + (draw.OneIn(2) ? "\\" : "/"), ""));
        break;
      case 1:
        // Skipped for the data it holds.
        entries.push_back(Deflated(draw.Path() + "\\", "data"));
        break;
      case 2:
        entries.push_back(Deflated(
            draw.OneIn(2) ? "\\..\\" + draw.FilePath() : draw.Path() + ":s", draw.Content(i)));
        break;
      default:
        entries.push_back(Deflated(draw.FilePath(), draw.Content(i)));
        break;
    }
  }
  if (draw.OneIn(3)) {
    RawEntry& victim = entries[draw.Below(count)];
    victim = draw.OneIn(2) ? WithWrongCrc(std::move(victim))
                           : WithBrokenDeflate(std::move(victim));
  }
  ClashingPack drawn;
  for (const RawEntry& entry : entries) drawn.description += entry.name + " ";
  drawn.pack = PackOfRaw(entries);
  drawn.destination_exists = draw.OneIn(2);
  if (drawn.destination_exists && draw.OneIn(2)) {
    for (unsigned i = 1 + draw.Below(3); i > 0; --i) {
      std::string item = draw.FilePath();
      for (char& c : item) c = c == '\\' ? '/' : c;
      item.erase(0, item.find_first_not_of('/'));
      drawn.before[item] = draw.OneIn(2) ? "" : "there before\n";
    }
  }
  return drawn;
}

InPlaceUpdate TreeToUpdateInPlace() {
  constexpr std::size_t kLarge = 2 << 20;
  constexpr std::size_t kSmall = 256 << 10;
  constexpr int kSmallFiles = 16;
  std::mt19937 random(30);
  const auto content = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  InPlaceUpdate update;
  std::vector<RawEntry> entries;
  const auto add = [&](const std::string& name, std::size_t size) {
    update.before[name] = content(size);
    update.after[name] = content(size);
    entries.push_back(Deflated("\\" + name, update.after[name]));
  };
  add("large.bin", kLarge);
  for (int i = 0; i < kSmallFiles; ++i) add("small" + std::to_string(i) + ".bin", kSmall);
  update.pack = PackOfRaw(entries);
  update.room = kLarge + kSmall * 2;
  return update;
}

void PrepareDestination(const ClashingPack& pack, const fs::path& destination) {
  if (!pack.destination_exists) return;
  fs::create_directories(destination);
  for (const auto& [item, content] : pack.before) Make(destination, item, content);
}

std::string Described(std::string_view content) {
  if (content.size() <= 256) return std::string(content);
  return std::to_string(content.size()) + " bytes, CRC-32 " +
         std::to_string(zip_test::Crc(zip_test::View(content)));
}

namespace {

// The file at `path` as Described gives its content, read in pieces: a
// file of hundreds of MiB is not held whole.
std::string DescribedFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content;  // kept while the file is no larger than Described shows
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())), in.gcount() > 0) {
    const auto count = static_cast<std::size_t>(in.gcount());
    crc = static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), count));
    if (size + count <= 256) content.append(buffer.data(), count);
    size += count;
  }
  if (size <= 256) return content;
  return std::to_string(size) + " bytes, CRC-32 " + std::to_string(crc);
}

}  // namespace

std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = item.path().lexically_relative(root).generic_string();
    if (item.is_symlink()) {
      tree[relative] = "<link>";
    } else if (item.is_directory()) {
      tree[relative] = "<directory>";
    } else {
      tree[relative] = DescribedFile(item.path());
    }
  }
  return tree;
}

}  // namespace vorna::res::pack_test
