#pragma once

// Little-endian integer access to byte buffers. Every get and put checks that
// the field lies inside the buffer before it touches a byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "vorna-pack/bytes.h"

namespace vorna::core::le {

// Reads fixed-size little-endian fields from a buffer, front to back.
// A read past the end sets `ok()` to false and yields 0; nothing outside
// the buffer is touched.
class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}

  std::uint16_t U16() { return Take<std::uint16_t>(); }
  std::uint32_t U32() { return Take<std::uint32_t>(); }
  std::uint64_t U64() { return Take<std::uint64_t>(); }
  std::int64_t I64() { return static_cast<std::int64_t>(Take<std::uint64_t>()); }

  // The next `n` bytes; an empty span (and !ok()) when fewer remain.
  ByteView Bytes(std::size_t n) {
    if (!Fits(n)) return {};
    auto out = bytes_.subspan(position_, n);
    position_ += n;
    return out;
  }

  void Skip(std::size_t n) { Bytes(n); }
  bool ok() const { return ok_; }
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }

 private:
  bool Fits(std::size_t n) {
    if (!ok_ || n > bytes_.size() - position_) {
      ok_ = false;
      return false;
    }
    return true;
  }

  // A field of sizeof(T) bytes. On a little-endian host its bytes are the
  // value as they stand, taken in one load.
  template <typename T>
  T Take() {
    if (!Fits(sizeof(T))) return 0;
    T value = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&value, bytes_.data() + position_, sizeof(T));
    } else {
      for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>(value | static_cast<T>(bytes_[position_ + i]) << (8 * i));
      }
    }
    position_ += sizeof(T);
    return value;
  }

  ByteView bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

// Appends little-endian fields to a byte string.
class Builder {
 public:
  Builder& U16(std::uint16_t v) { return Put(v, 2); }
  Builder& U32(std::uint32_t v) { return Put(v, 4); }
  Builder& U64(std::uint64_t v) { return Put(v, 8); }
  Builder& I64(std::int64_t v) { return Put(static_cast<std::uint64_t>(v), 8); }
  Builder& Bytes(ByteView b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  Builder& Text(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  ByteView view() const { return {bytes_.data(), bytes_.size()}; }
  void clear() { bytes_.clear(); }

 private:
  Builder& Put(std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }

  std::vector<std::uint8_t> bytes_;
};

}  // namespace vorna::core::le