#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

#include "core/io/iohelper.h"
#include "core/platform/os.h"
#include "support/scratch.h"

namespace vorna::core::iohelper {
namespace {

// Takes every byte and keeps only the count.
class CountingSink final : public IWriter {
 public:
  IoResult Write(ByteView data) override {
    total += static_cast<std::int64_t>(data.size());
    return {data.size(), {}};
  }
  std::int64_t total = 0;
};

// Linux gives ru_maxrss in KiB, as a peak over the whole life of the process, so memory used
// before the copy counts too.
long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(CopySlow, StreamsFiveGibibytesInBoundedMemory) {
  constexpr std::int64_t kSize = std::int64_t{5} << 30;
  constexpr long kPeakLimitKiB = 64 * 1024;
  test::ScratchDir scratch;
  scratch.WriteFile("sparse.bin", "");
  std::filesystem::resize_file(scratch.native("sparse.bin"), kSize);

  auto [file, open_error] = os::File::OpenRead(scratch.path("sparse.bin"));
  ASSERT_FALSE(open_error) << open_error.message();
  CountingSink sink;
  auto [count, error] = Copy(sink, file);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(count, kSize);
  EXPECT_EQ(sink.total, kSize);
  EXPECT_LT(PeakResidentKiB(), kPeakLimitKiB);
}

}  // namespace
}  // namespace vorna::core::iohelper