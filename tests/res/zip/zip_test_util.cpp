#include "res/zip/zip_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <utility>

#include "core/io/little_endian.h"

namespace vorna::res::zip_test {

ZipEntryHeader Header(std::string name, std::int64_t seconds, std::int32_t utc_offset) {
  return {std::move(name), {seconds, 0}, utc_offset};
}

// Digits pair up across separators: "D6 53" gives the bytes D6 and 53, the little-endian form of
// 0x53D6. A single digit left at the end adds nothing.
Bytes Hex(std::string_view text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '|' || c == '\n') continue;
    digits += c;
    if (digits.size() == 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return bytes;
}

core::ByteView View(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::size_t CentralHeaderOffset(const Bytes& body, int n) {
  const Bytes signature = {0x50, 0x4B, 0x01, 0x02};
  auto at = body.begin();
  for (int i = 0; i <= n; ++i) {
    // Step past the previous match, or the search would find the same header again. The body must
    // hold more than n signatures.
    if (i > 0) ++at;
    at = std::search(at, body.end(), signature.begin(), signature.end());
  }
  EXPECT_NE(at, body.end());
  return static_cast<std::size_t>(at - body.begin());
}

Bytes SampleData(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) {
    data[i] =
        i % 3 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>('a' + i % 7);
  }
  return data;
}

Bytes Inflate(core::ByteView raw_deflate) {
  z_stream stream{};
  // Negative window bits select raw Deflate, with no zlib header or checksum around it; 15 allows
  // the full 32 KiB window.
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  Bytes out;
  Bytes buffer(64 * 1024);
  stream.next_in = const_cast<Bytef*>(raw_deflate.data());
  stream.avail_in = static_cast<uInt>(raw_deflate.size());
  int code = Z_OK;
  // A truncated stream ends the loop too: once inflate can make no progress it returns
  // Z_BUF_ERROR, and the check below fails.
  while (code == Z_OK) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    code = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), buffer.data(), stream.next_out);
  }
  EXPECT_EQ(code, Z_STREAM_END) << "the stream must end with a final block";
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the final block";
  inflateEnd(&stream);
  return out;
}

Bytes RawDeflate(core::ByteView data, int level, int mem_level, std::size_t flush_every) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, mem_level, Z_DEFAULT_STRATEGY), Z_OK);
  // Each sync flush adds an empty stored block of five bytes at most.
  const std::size_t flushes = flush_every == 0 ? 0 : data.size() / flush_every;
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16 + 5 * flushes);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const std::size_t step = flush_every == 0 ? data.size() : flush_every;
  std::size_t at = 0;
  // Runs at least once, so that empty data still gets its Z_FINISH. With 25 bytes and flush_every
  // 10 the pieces are 10, 10 and 5, and the last one finishes instead of flushing.
  do {
    const std::size_t size = std::min(step, data.size() - at);
    stream.next_in = const_cast<Bytef*>(data.data() + at);
    stream.avail_in = static_cast<uInt>(size);
    at += size;
    const bool last = at == data.size();
    EXPECT_EQ(::deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
  } while (at < data.size());
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::uint32_t Crc(core::ByteView data) {
  return static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));
}

core::IoResult MemorySink::Write(core::ByteView data) {
  // Refused writes count as attempts too, so a test can tell whether anything was tried after a
  // failure. Nothing of a refused write is stored.
  if (attempts++ >= fail_from) return {0, core::Error("write body: disk full")};
  bytes.insert(bytes.end(), data.begin(), data.end());
  write_sizes.push_back(data.size());
  return {data.size(), {}};
}

// The tail stays one contiguous end of the body. It is cut back to kKeep only after growing past 2
// * kKeep, so that small writes do not move a megabyte each time.
core::IoResult TailSink::Write(core::ByteView data) {
  count += data.size();
  if (data.size() >= kKeep) {
    tail.assign(data.end() - kKeep, data.end());
  } else {
    tail.insert(tail.end(), data.begin(), data.end());
    if (tail.size() > 2 * kKeep) tail.erase(tail.begin(), tail.end() - kKeep);
  }
  return {data.size(), {}};
}

core::ByteView TailSink::From(std::uint64_t offset) const {
  // With count at 3 MiB and 1 MiB kept, offsets from 2 MiB on can be read. An offset equal to
  // count is allowed and gives an empty view.
  const std::uint64_t tail_start = count - tail.size();
  if (offset < tail_start || offset > count) {
    ADD_FAILURE() << "offset " << offset << " is not kept";
    return {};
  }
  return core::ByteView(tail).subspan(static_cast<std::size_t>(offset - tail_start));
}

namespace {

std::string ReadText(core::le::Reader& r, std::size_t n) {
  const auto bytes = r.Bytes(n);
  return {bytes.begin(), bytes.end()};
}

Bytes ReadBytes(core::le::Reader& r, std::size_t n) {
  const auto bytes = r.Bytes(n);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

// The fixed part is 30 bytes, and both lengths come before the name. For a 6-byte name and a
// 9-byte extra field, size is 30 + 6 + 9 = 45, which is where the entry's data begins.
LocalHeader ParseLocal(core::ByteView bytes) {
  core::le::Reader r(bytes);
  LocalHeader h;
  h.signature = r.U32();
  h.version = r.U16();
  h.flags = r.U16();
  h.method = r.U16();
  h.time = r.U16();
  h.date = r.U16();
  h.crc = r.U32();
  h.compressed = r.U32();
  h.uncompressed = r.U32();
  const std::uint16_t name_length = r.U16();
  const std::uint16_t extra_length = r.U16();
  h.name = ReadText(r, name_length);
  h.extra = ReadBytes(r, extra_length);
  EXPECT_TRUE(r.ok()) << "local header cut short";
  h.size = r.position();
  return h;
}

// The fixed part is 46 bytes. The entry comment is not read and size leaves it out, so
// ParseDirectory can step only over headers whose comment is empty.
CentralHeader ParseCentral(core::ByteView bytes) {
  core::le::Reader r(bytes);
  CentralHeader h;
  h.signature = r.U32();
  h.made_by = r.U16();
  h.version = r.U16();
  h.flags = r.U16();
  h.method = r.U16();
  h.time = r.U16();
  h.date = r.U16();
  h.crc = r.U32();
  h.compressed = r.U32();
  h.uncompressed = r.U32();
  const std::uint16_t name_length = r.U16();
  const std::uint16_t extra_length = r.U16();
  h.comment_length = r.U16();
  h.disk = r.U16();
  h.internal = r.U16();
  h.external = r.U32();
  h.offset = r.U32();
  h.name = ReadText(r, name_length);
  h.extra = ReadBytes(r, extra_length);
  EXPECT_TRUE(r.ok()) << "central header cut short";
  h.size = r.position();
  return h;
}

std::vector<CentralHeader> ParseDirectory(core::ByteView bytes, std::size_t count) {
  std::vector<CentralHeader> headers;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < bytes.size(); ++i) {
    headers.push_back(ParseCentral(bytes.subspan(pos)));
    pos += headers.back().size;
  }
  EXPECT_EQ(headers.size(), count) << "fewer headers than the count";
  EXPECT_EQ(pos, bytes.size()) << "directory size disagrees with its headers";
  return headers;
}

EndRecord ParseEnd(core::ByteView bytes) {
  core::le::Reader r(bytes);
  EndRecord e;
  e.signature = r.U32();
  e.disk = r.U16();
  e.directory_disk = r.U16();
  e.count_here = r.U16();
  e.count = r.U16();
  e.size = r.U32();
  e.offset = r.U32();
  e.comment_length = r.U16();
  EXPECT_TRUE(r.ok() && r.remaining() == 0) << "end record is not exactly 22 bytes";
  return e;
}

Zip64Field ParseZip64Field(const CentralHeader& central) {
  Zip64Field field;
  // The 28 bytes are a 4-byte field header and three 8-byte values. With another length the
  // returned field is all zeros.
  if (central.extra.size() != 37) {
    ADD_FAILURE() << "extra field length " << central.extra.size() << ", not 9 + 28";
    return field;
  }
  core::le::Reader r(core::ByteView(central.extra).subspan(9));
  field.id = r.U16();
  field.size = r.U16();
  field.uncompressed = r.U64();
  field.compressed = r.U64();
  field.offset = r.U64();
  return field;
}

Body ParseBody(const Bytes& bytes) {
  Body body;
  if (bytes.size() < 22) {
    ADD_FAILURE() << "body shorter than an end record";
    return body;
  }
  const core::ByteView all(bytes);
  body.end = ParseEnd(all.last(22));
  EXPECT_EQ(body.end.signature, 0x06054B50u);
  // This also keeps the range passed to ParseDirectory inside the body. The sum is made in 64 bits
  // because a 32-bit one could wrap. In a body of 146 bytes, 63 + 61 = 146 - 22.
  if (std::uint64_t{body.end.offset} + body.end.size != bytes.size() - 22) {
    ADD_FAILURE() << "the directory does not end where the end record starts";
    return body;
  }
  body.directory = ParseDirectory(all.subspan(body.end.offset, body.end.size), body.end.count);
  return body;
}

Bytes TimestampField(std::uint32_t seconds) {
  core::le::Builder b;
  b.U16(0x5455).U16(5).Text("\x01").U32(seconds);
  return b.bytes();
}

}  // namespace vorna::res::zip_test