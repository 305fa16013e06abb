// Reading entries in pieces through vorna_pack_stream.

#include "vorna-pack/vorna_pack.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capi/capi_test_util.h"
#include "res/pack/pack_test_util.h"
#include "res/zip/zip_test_util.h"

namespace vorna::capi {
namespace {

using res::pack_test::Bytes;
using res::pack_test::Frame;
using res::pack_test::kVersion;
using res::pack_test::PackedFile;
using res::pack_test::WriterBody;
using test::After;
using test::OpenMemoryOrFail;
using test::Outcome;
using test::Pack;
using test::Stream;

std::string Sample(std::size_t size, unsigned seed) {
  const Bytes data = res::zip_test::SampleData(size, seed);
  return std::string(data.begin(), data.end());
}

// An entry of 3 MiB, larger than the largest piece read, and smaller ones.
const std::vector<PackedFile> kFiles = {
    {"\\index.html", "<p>hello</p>"},
    {"\\empty.txt", ""},
    {"\\data\\large.bin", Sample(3 << 20, 7)},
    {"\\css\\site.css", Sample(10000, 3)},
};

// kFiles as a body, compressed once for all the tests.
const Bytes& SoundBody() {
  static const Bytes body = WriterBody(kFiles);
  return body;
}

Stream OpenStreamOrFail(const vorna_pack* pack, std::size_t index) {
  vorna_pack_stream* stream = nullptr;
  EXPECT_EQ(vorna_pack_stream_open(pack, index, &stream), VORNA_PACK_OK) << vorna_pack_last_error();
  return Stream(stream);
}

// What reading a stream to its end in pieces of `piece` bytes gave.
struct Streamed {
  std::string content;
  Outcome last{VORNA_PACK_OK, ""};  // the read that ended it: OK with 0 bytes, or the failure
};
Streamed ReadToTheEnd(vorna_pack_stream* stream, std::size_t piece) {
  Streamed streamed;
  std::vector<char> buffer(piece);
  for (;;) {
    std::size_t length = 12345;
    const vorna_pack_status status = vorna_pack_stream_read(stream, buffer.data(), buffer.size(), &length);
    if (status != VORNA_PACK_OK) {
      streamed.last = After(status);
      EXPECT_EQ(length, 0u) << "a failed read delivers nothing";
      return streamed;
    }
    EXPECT_LE(length, piece);
    if (length == 0) {
      streamed.last = {VORNA_PACK_OK, ""};
      return streamed;
    }
    streamed.content.append(buffer.data(), length);
  }
}

TEST(CApiStream, DeliversEveryEntryWholeInPiecesOfAnySize) {
  const Bytes bytes = Frame(kVersion, SoundBody());
  const Pack pack = OpenMemoryOrFail(bytes);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
      // One byte at a time, only the small entries: the large one would take long.
      if (piece == 1 && kFiles[i].content.size() > 100000) continue;
      const Stream stream = OpenStreamOrFail(pack.get(), i);
      const Streamed streamed = ReadToTheEnd(stream.get(), piece);
      EXPECT_EQ(streamed.last, (Outcome{VORNA_PACK_OK, ""})) << kFiles[i].name << " in pieces of " << piece;
      EXPECT_TRUE(streamed.content == kFiles[i].content) << kFiles[i].name << " in pieces of " << piece;
    }
  }
}

TEST(CApiStream, AfterTheEndEveryReadIsTheEndAgain) {
  const Bytes bytes = Frame(kVersion, SoundBody());
  const Pack pack = OpenMemoryOrFail(bytes);
  const Stream stream = OpenStreamOrFail(pack.get(), 0);
  ASSERT_EQ(ReadToTheEnd(stream.get(), 4096).last.status, VORNA_PACK_OK);
  for (int i = 0; i < 3; ++i) {
    char buffer[16];
    std::size_t length = 99;
    EXPECT_EQ(vorna_pack_stream_read(stream.get(), buffer, sizeof buffer, &length), VORNA_PACK_OK);
    EXPECT_EQ(length, 0u);
  }
}

// Adds `delta` to the little-endian 32-bit field at `offset`.
void Add32(Bytes& bytes, std::size_t offset, std::int64_t delta) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[offset + i];
  value = static_cast<std::uint32_t>(value + delta);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(CApiStream, ADamagedEntryFailsOnlyAtItsEndAndThenAlways) {
  // Each case changes a field of the large entry's central directory
  // header, so that the damage shows only once its data has been read.
  struct Case {
    const char* what;
    std::size_t field;
    std::int64_t delta;
    const char* error;
  };
  const Case cases[] = {
      {"a wrong CRC-32", 16, 1, "zip: checksum error"},
      {"a size one byte too large", 24, 1, "unexpected EOF"},
      {"a size one byte too small", 24, -1, "zip: not a valid zip file"},
  };
  const std::string& large = kFiles[2].content;
  for (const Case& c : cases) {
    Bytes body = SoundBody();
    Add32(body, res::zip_test::CentralHeaderOffset(body, 2) + c.field, c.delta);
    const Bytes bytes = Frame(kVersion, body);
    const Pack pack = OpenMemoryOrFail(bytes);
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1} << 20}) {
      const Stream stream = OpenStreamOrFail(pack.get(), 2);
      const Streamed streamed = ReadToTheEnd(stream.get(), piece);
      EXPECT_EQ(streamed.last, (Outcome{VORNA_PACK_DAMAGED, c.error})) << c.what << ", pieces of " << piece;
      // Everything up to the damage arrived first.
      EXPECT_GE(streamed.content.size() + piece, large.size() - 1) << c.what;
      EXPECT_TRUE(large.compare(0, streamed.content.size(), streamed.content) == 0) << c.what;
      for (int again = 0; again < 2; ++again) {
        char buffer[16];
        std::size_t length = 99;
        EXPECT_EQ(After(vorna_pack_stream_read(stream.get(), buffer, sizeof buffer, &length)),
                  (Outcome{VORNA_PACK_DAMAGED, c.error}))
            << c.what << ": read again";
        EXPECT_EQ(length, 0u);
      }
    }
    // The others still read.
    const Stream other = OpenStreamOrFail(pack.get(), 3);
    EXPECT_TRUE(ReadToTheEnd(other.get(), 4096).content == kFiles[3].content) << c.what;
  }
}

TEST(CApiStream, ADamagedLocalHeaderOrAnUnknownMethodFailsTheOpening) {
  struct Case {
    const char* what;
    bool central;  // the central directory header, or else the local one
    std::size_t field;
    std::uint8_t value;
    const char* error;
  };
  const Case cases[] = {
      {"an unknown method", true, 10, 12, "zip: unsupported compression algorithm"},
      {"a local header without its signature", false, 0, 0xFF, "zip: not a valid zip file"},
  };
  for (const Case& c : cases) {
    Bytes body = SoundBody();
    const std::size_t header = c.central ? res::zip_test::CentralHeaderOffset(body, 3)
                                         : res::zip_test::ParseBody(body).directory[3].offset;
    body[header + c.field] ^= c.value;
    const Bytes bytes = Frame(kVersion, body);
    const Pack pack = OpenMemoryOrFail(bytes);
    vorna_pack_stream* stream = reinterpret_cast<vorna_pack_stream*>(&body);  // anything but NULL
    EXPECT_EQ(After(vorna_pack_stream_open(pack.get(), 3, &stream)), (Outcome{VORNA_PACK_DAMAGED, c.error}))
        << c.what;
    EXPECT_EQ(stream, nullptr) << c.what;
  }
}

TEST(CApiStream, SeveralStreamsReadOnePackAtOnce) {
  const Bytes bytes = Frame(kVersion, SoundBody());
  const Pack pack = OpenMemoryOrFail(bytes);

  // On one thread, taking turns: two on the large entry, one on another.
  {
    const Stream a = OpenStreamOrFail(pack.get(), 2);
    const Stream b = OpenStreamOrFail(pack.get(), 2);
    const Stream c = OpenStreamOrFail(pack.get(), 3);
    std::string got[3];
    vorna_pack_stream* streams[3] = {a.get(), b.get(), c.get()};
    bool ended[3] = {false, false, false};
    std::vector<char> buffer(7000);
    while (!ended[0] || !ended[1] || !ended[2]) {
      for (int s = 0; s < 3; ++s) {
        if (ended[s]) continue;
        std::size_t length = 0;
        ASSERT_EQ(vorna_pack_stream_read(streams[s], buffer.data(), buffer.size() - s * 1000, &length),
                  VORNA_PACK_OK)
            << vorna_pack_last_error();
        ended[s] = length == 0;
        got[s].append(buffer.data(), length);
      }
    }
    EXPECT_TRUE(got[0] == kFiles[2].content);
    EXPECT_TRUE(got[1] == kFiles[2].content);
    EXPECT_TRUE(got[2] == kFiles[3].content);
  }

  // On several threads, each with streams of its own.
  std::vector<std::string> failures(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (const std::size_t i : {std::size_t{2}, t % 4, std::size_t{3}}) {
        vorna_pack_stream* opened = nullptr;
        if (vorna_pack_stream_open(pack.get(), i, &opened) != VORNA_PACK_OK) {
          failures[t] += std::string("open: ") + vorna_pack_last_error() + "\n";
          continue;
        }
        const Stream stream(opened);
        std::string content;
        std::vector<char> buffer(4096 * (t + 1));
        std::size_t length = 0;
        vorna_pack_status status;
        while ((status = vorna_pack_stream_read(stream.get(), buffer.data(), buffer.size(), &length)) ==
                   VORNA_PACK_OK &&
               length > 0) {
          content.append(buffer.data(), length);
        }
        if (status != VORNA_PACK_OK || content != kFiles[i].content) {
          failures[t] += kFiles[i].name + ": " + vorna_pack_last_error() + "\n";
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

TEST(CApiStream, ClosesWithoutReadingToTheEnd) {
  const Bytes bytes = Frame(kVersion, SoundBody());
  const Pack pack = OpenMemoryOrFail(bytes);
  // Opened and closed unread, and closed halfway through; the sanitizer
  // builds tell of anything left behind.
  vorna_pack_stream_close(OpenStreamOrFail(pack.get(), 2).release());
  {
    const Stream stream = OpenStreamOrFail(pack.get(), 2);
    std::vector<char> buffer(1 << 20);
    std::size_t length = 0;
    ASSERT_EQ(vorna_pack_stream_read(stream.get(), buffer.data(), buffer.size(), &length), VORNA_PACK_OK);
    EXPECT_GT(length, 0u);
  }
  vorna_pack_stream_close(nullptr);
  // The pack reads on as before.
  const Stream again = OpenStreamOrFail(pack.get(), 2);
  EXPECT_TRUE(ReadToTheEnd(again.get(), 1 << 20).content == kFiles[2].content);
}

TEST(CApiStream, RefusesTheCallersMistakesAndLeavesTheStreamAsItWas) {
  const Bytes bytes = Frame(kVersion, SoundBody());
  const Pack pack = OpenMemoryOrFail(bytes);
  const Stream opened = OpenStreamOrFail(pack.get(), 0);
  vorna_pack_stream* stream = opened.get();
  vorna_pack_stream* out = nullptr;
  char buffer[64];
  std::size_t length = 0;
  struct Case {
    const char* what;
    std::function<vorna_pack_status()> call;
    std::string error;
  };
  const Case cases[] = {
      {"no pack", [&] { return vorna_pack_stream_open(nullptr, 0, &out); }, "vorna_pack_stream_open: pack is NULL"},
      {"no stream to set", [&] { return vorna_pack_stream_open(pack.get(), 0, nullptr); },
       "vorna_pack_stream_open: stream is NULL"},
      {"an index out of range", [&] { return vorna_pack_stream_open(pack.get(), 4, &out); },
       "no entry 4: the pack has 4"},
      {"no stream", [&] { return vorna_pack_stream_read(nullptr, buffer, sizeof buffer, &length); },
       "vorna_pack_stream_read: stream is NULL"},
      {"no buffer", [&] { return vorna_pack_stream_read(stream, nullptr, sizeof buffer, &length); },
       "vorna_pack_stream_read: buffer is NULL"},
      {"no length", [&] { return vorna_pack_stream_read(stream, buffer, sizeof buffer, nullptr); },
       "vorna_pack_stream_read: length is NULL"},
      {"no room", [&] { return vorna_pack_stream_read(stream, buffer, 0, &length); },
       "vorna_pack_stream_read: capacity is 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(After(c.call()), (Outcome{VORNA_PACK_INVALID_ARGUMENT, c.error})) << c.what;
  }
  EXPECT_EQ(out, nullptr);
  // None of them took a byte of the entry.
  EXPECT_EQ(ReadToTheEnd(stream, 5).content, kFiles[0].content);
}

}  // namespace
}  // namespace vorna::capi
