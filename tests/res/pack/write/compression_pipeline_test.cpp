#include "res/pack/write/compression_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/io/memory_reader.h"
#include "res/zip/zip_test_util.h"

namespace vorna::res::pack {

using zip::ZipWriter;

using deflate::kChunkSize;
namespace {

using zip_test::Bytes;
using zip_test::Crc;
using zip_test::Header;
using zip_test::Inflate;
using zip_test::MemorySink;
using zip_test::SampleData;

// Delivers `data` in reads of at most 300,000 bytes (not a divisor of the
// piece size), then either the end or `failure`.
class ScriptedReader : public core::IReader {
 public:
  ScriptedReader(core::ByteView data, core::Error failure = core::Error::Eof())
      : data_(data), failure_(std::move(failure)) {}
  core::IoResult Read(core::MutableByteView buffer) override {
    if (delivered == data_.size()) return {0, failure_};
    const std::size_t n = std::min({buffer.size(), data_.size() - delivered, std::size_t{300000}});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(delivered), n, buffer.begin());
    delivered += n;
    return {n, {}};
  }
  std::size_t delivered = 0;

 private:
  core::ByteView data_;
  core::Error failure_;
};

// The compressed data of a directory entry of a body without zip64.
core::ByteView EntryData(const Bytes& body, const zip_test::CentralHeader& entry) {
  const core::ByteView all(body);
  const zip_test::LocalHeader local = zip_test::ParseLocal(all.subspan(entry.offset));
  return all.subspan(entry.offset + local.size, entry.compressed);
}

TEST(CompressionPipeline, AReadErrorEndsTheEntryWithWhatWasRead) {
  const Bytes data = SampleData(3 * kChunkSize, 5);
  for (const std::size_t good : {std::size_t{0}, kChunkSize, kChunkSize + kChunkSize / 2}) {
    MemorySink sink;
    ZipWriter zip(sink);
    {
      CompressionPipeline pipeline(zip, 3);
      ScriptedReader before(core::ByteView(data).first(1000));
      ASSERT_FALSE(pipeline.Add(Header("\\before"), before));
      const core::Error failure("read f.bin: I/O error");
      ScriptedReader failing(core::ByteView(data).first(good), failure);
      EXPECT_EQ(pipeline.Add(Header("\\f.bin"), failing).message(), "read f.bin: I/O error");
      ASSERT_FALSE(pipeline.Finish());
    }
    const zip_test::Body body = zip_test::ParseBody(sink.bytes);
    ASSERT_EQ(body.directory.size(), 2u);
    const zip_test::CentralHeader& entry = body.directory[1];
    EXPECT_EQ(entry.name, "\\f.bin");
    EXPECT_EQ(entry.uncompressed, good);
    const core::ByteView expected = core::ByteView(data).first(good);
    EXPECT_EQ(entry.crc, Crc(expected));
    EXPECT_TRUE(Inflate(EntryData(sink.bytes, entry)) == Bytes(expected.begin(), expected.end()))
        << good << " bytes before the error";
  }
}

TEST(CompressionPipeline, AReadErrorInsideABatchEndsTheRunAsWithOneThread) {
  // Small entries, batched together; the one that fails, cut short, comes
  // after one of them or after three. The caller stops at the error, as
  // Pack does.
  const std::size_t quarter = CompressionPipeline::kBatchBytes / 4;
  const Bytes data = SampleData(CompressionPipeline::kBatchBytes, 9);
  const core::Error shrank("read f.bin: file shrank while it was read");
  for (const std::size_t failing : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE("the entry at " + std::to_string(failing) + " fails");
    std::vector<Bytes> bodies;
    for (const unsigned threads : {1u, 4u}) {
      MemorySink sink;
      ZipWriter zip(sink);
      {
        CompressionPipeline pipeline(zip, threads);
        for (std::size_t i = 0; i <= failing; ++i) {
          const core::ByteView content = core::ByteView(data).subspan(i * quarter, quarter);
          ScriptedReader in(i == failing ? content.first(quarter / 2) : content,
                            i == failing ? shrank : core::Error::Eof());
          const core::Error error = pipeline.Add(Header("\\e" + std::to_string(i)), in);
          EXPECT_EQ(error.message(), i == failing ? shrank.message() : "") << i;
        }
        ASSERT_FALSE(pipeline.Finish());
      }
      const zip_test::Body body = zip_test::ParseBody(sink.bytes);
      ASSERT_EQ(body.directory.size(), failing + 1);
      const zip_test::CentralHeader& entry = body.directory.back();
      const core::ByteView read = core::ByteView(data).subspan(failing * quarter, quarter / 2);
      EXPECT_EQ(entry.uncompressed, read.size());
      EXPECT_TRUE(Inflate(EntryData(sink.bytes, entry)) == Bytes(read.begin(), read.end()));
      bodies.push_back(sink.bytes);
    }
    EXPECT_TRUE(bodies[0] == bodies[1]) << "the bytes depend on the thread count";
  }
}

TEST(CompressionPipeline, AnOutputErrorIsReturnedWhereverItStrikes) {
  // Noise: quick to compress, and it stays large, so each piece is a write.
  Bytes data(kChunkSize + 7);
  std::mt19937 random(6);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  for (const unsigned threads : {1u, 4u}) {
    for (const std::size_t fail_from : {0, 1, 2, 3, 5}) {
      MemorySink sink;
      sink.fail_from = fail_from;
      ZipWriter zip(sink);
      CompressionPipeline pipeline(zip, threads);
      core::Error error;
      for (const char* name : {"\\a", "\\b", "\\c"}) {
        ScriptedReader in(data);
        if (!error) error = pipeline.Add(Header(name), in);
      }
      if (!error) error = pipeline.Finish();
      EXPECT_EQ(error.message(), "write body: disk full")
          << threads << " threads, failing from write " << fail_from;
      EXPECT_EQ(sink.write_sizes.size(), fail_from) << "nothing is written after the failure";
    }
  }
}

TEST(CompressionPipeline, ARefusedNameLeavesOnlyThatEntryOut) {
  const Bytes big = SampleData(2 * kChunkSize + kChunkSize / 2, 7);
  const Bytes small = SampleData(5000, 8);
  MemorySink sink;
  ZipWriter zip(sink);
  {
    CompressionPipeline pipeline(zip, 2);
    ScriptedReader a(big), refused(big), c(small);
    ASSERT_FALSE(pipeline.Add(Header("\\a"), a));
    ASSERT_FALSE(pipeline.Add(Header(std::string(65536, 'n')), refused));
    ASSERT_FALSE(pipeline.Add(Header("\\c"), c));
    ASSERT_FALSE(pipeline.Finish());
  }
  const zip_test::Body body = zip_test::ParseBody(sink.bytes);
  ASSERT_EQ(body.directory.size(), 2u);
  EXPECT_EQ(body.directory[0].name, "\\a");
  EXPECT_EQ(body.directory[1].name, "\\c");
  EXPECT_TRUE(Inflate(EntryData(sink.bytes, body.directory[0])) == big);
  EXPECT_TRUE(Inflate(EntryData(sink.bytes, body.directory[1])) == small);
  EXPECT_EQ(body.directory[1].crc, Crc(small));
}

// Counts the compressed pieces the writer has passed on: every write after
// the local header is one piece.
class PieceCountingSink : public core::IWriter {
 public:
  core::IoResult Write(core::ByteView data) override {
    ++writes;
    return {data.size(), {}};
  }
  std::size_t pieces_written() const { return writes > 0 ? writes - 1 : 0; }
  std::size_t writes = 0;
};

// Zeros; notes on every read how far the reading has got ahead of the
// pieces written.
class ReadAheadReader : public core::IReader {
 public:
  ReadAheadReader(std::size_t size, const PieceCountingSink& sink) : left_(size), sink_(sink) {}
  core::IoResult Read(core::MutableByteView buffer) override {
    const std::size_t ahead = delivered - sink_.pieces_written() * kChunkSize;
    max_seen_ahead = std::max(max_seen_ahead, ahead);
    if (left_ == 0) return {0, core::Error::Eof()};
    const std::size_t n = std::min(buffer.size(), left_);
    std::fill_n(buffer.begin(), n, std::uint8_t{0});
    left_ -= n;
    delivered += n;
    return {n, {}};
  }
  std::size_t delivered = 0;
  std::size_t max_seen_ahead = 0;

 private:
  std::size_t left_;
  const PieceCountingSink& sink_;
};

TEST(CompressionPipeline, ReadsOnlyABoundedAmountAheadOfWhatIsWritten) {
  // In flight: 2 × threads + 2 pieces, but never more than the total bound
  // however many threads there are.
  EXPECT_EQ(CompressionPipeline::MaxBytesInFlight(1), 4 * kChunkSize);
  EXPECT_EQ(CompressionPipeline::MaxBytesInFlight(2), 6 * kChunkSize);
  EXPECT_EQ(CompressionPipeline::MaxBytesInFlight(64), CompressionPipeline::kMaxBytesInFlight);
  for (const unsigned threads : {1u, 3u, 32u}) {
    PieceCountingSink sink;
    ZipWriter zip(sink);
    CompressionPipeline pipeline(zip, threads);
    // What is in flight, plus the piece being read and the byte that tells
    // it is not the last.
    const std::size_t bound = CompressionPipeline::MaxBytesInFlight(threads) + kChunkSize + 1;
    ReadAheadReader in(40 * kChunkSize, sink);
    ASSERT_FALSE(pipeline.Add(Header("\\zeros"), in));
    ASSERT_FALSE(pipeline.Finish());
    EXPECT_EQ(in.delivered, 40 * kChunkSize);
    EXPECT_LE(in.max_seen_ahead, bound) << threads << " threads";
  }
}

}  // namespace
}  // namespace vorna::res::pack