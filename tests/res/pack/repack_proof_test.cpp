// A re-pack takes from the previous pack exactly the bytes it proved: the
// previous pack may be written over while the run reads it, and the new
// pack is still, body for body, a fresh pack of the tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "res/pack/previous_pack.h"
#include "res/pack/repack_fixture.h"
#include "support/scratch.h"

namespace res::pack {
namespace {

using namespace repack_test;
using vorna_test::ScratchDir;
using zip_test::SampleData;

// A pack file held in memory that someone writes over while it is read:
// every byte of its entries' data reads differently from its second read
// on. Reads may come from several threads at once.
class OverwrittenOnceRead : public core::IReaderAt {
 public:
  explicit OverwrittenOnceRead(Bytes pack) : bytes_(std::move(pack)), changes_(bytes_.size()) {
    const Bytes body = BodyOf(bytes_);
    for (const zip_test::CentralHeader& entry : zip_test::ParseBody(body).directory) {
      const std::size_t data = DataOffset(bytes_, entry.name);
      std::fill_n(changes_.begin() + static_cast<std::ptrdiff_t>(data), entry.compressed, true);
    }
  }

  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override {
    std::lock_guard lock(mutex_);
    const auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(
        offset, 0, static_cast<std::int64_t>(bytes_.size())));
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at);
    std::memcpy(buffer.data(), bytes_.data() + at, n);
    for (std::size_t i = at; i < at + n; ++i) {
      if (changes_[i]) bytes_[i] ^= 0x5A;
      changes_[i] = false;
    }
    return {n, n < buffer.size() ? core::Error::Eof() : core::Error()};
  }

  std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::mutex mutex_;
  Bytes bytes_;
  std::vector<bool> changes_;  // bytes not yet changed that change once read
};

TEST(RepackProof, APreviousPackWrittenOverWhileItIsReadLendsOnlyWhatWasProven) {
  ScratchDir dir;
  Tree tree;
  for (int i = 0; i < 24; ++i) {
    tree["\\f" + std::to_string(i)] = SampleData(20000, static_cast<unsigned>(i));
  }
  WriteTree(dir, "res", tree);
  const Bytes previous_bytes = PackTree(dir.path("res"), 2);
  const Bytes fresh = BodyOf(PackTree(dir.path("res"), 1));
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    auto file = std::make_unique<OverwrittenOnceRead>(previous_bytes);
    const std::int64_t size = file->size();
    PreviousPack previous = PreviousPack::Open(std::move(file), size);
    ASSERT_TRUE(previous.is_open());
    EXPECT_TRUE(BodyOf(PackTree(dir.path("res"), threads, &previous)) == fresh);
    // The sample read some entries first; those read once since were taken.
    EXPECT_GT(previous.reused(), 0u);
  }
}

}  // namespace
}  // namespace res::pack
