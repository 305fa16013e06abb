#pragma once

// Views of bytes that the caller owns: a pointer and a size, nothing more.
// They are what the library's calls take and give for buffers:
//
//   std::vector<std::uint8_t> buffer(entry.size);
//   auto [count, error] = pack.ReadInto(index, buffer);   // a vector, an array, ...
//   pack = vorna::PackReader::OpenMemory({data, size});   // or a pointer and a size
//
// A view never owns or frees its bytes, and is valid as long as they are.
// Any contiguous container of std::uint8_t (std::vector, std::array, a
// C array, std::span in C++20) converts to a view of its bytes without a
// cast, as it would to a span.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

namespace vorna {

namespace bytes_detail {

// Whether a `Container&` holds contiguous bytes that a `Byte*` may point to.
template <typename Container, typename Byte, typename = void>
struct HoldsBytes : std::false_type {};

template <typename Container, typename Byte>
struct HoldsBytes<Container, Byte,
                  std::void_t<decltype(std::data(std::declval<Container&>())),
                              decltype(std::size(std::declval<Container&>()))>>
    : std::is_convertible<decltype(std::data(std::declval<Container&>())), Byte*> {};

}  // namespace bytes_detail

// Bytes that may be written: the buffer a read fills.
class MutableByteView {
 public:
  constexpr MutableByteView() noexcept = default;
  constexpr MutableByteView(std::uint8_t* data, std::size_t size) noexcept
      : data_(data), size_(size) {}

  // The bytes of a container, which must outlive the view.
  template <typename Container,
            std::enable_if_t<!std::is_same_v<std::remove_cv_t<Container>, MutableByteView> &&
                                 bytes_detail::HoldsBytes<Container, std::uint8_t>::value,
                             int> = 0>
  constexpr MutableByteView(Container& bytes) noexcept
      : data_(std::data(bytes)), size_(std::size(bytes)) {}

  constexpr std::uint8_t* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr std::uint8_t* begin() const noexcept { return data_; }
  constexpr std::uint8_t* end() const noexcept { return data_ + size_; }
  constexpr std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }

  // Parts of the view; `count` and `offset` must lie inside it, as for a span.
  constexpr MutableByteView first(std::size_t count) const noexcept { return {data_, count}; }
  constexpr MutableByteView last(std::size_t count) const noexcept {
    return {data_ + size_ - count, count};
  }
  constexpr MutableByteView subspan(std::size_t offset) const noexcept {
    return {data_ + offset, size_ - offset};
  }
  constexpr MutableByteView subspan(std::size_t offset, std::size_t count) const noexcept {
    return {data_ + offset, count};
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Bytes that are only read: what a write takes, or a pack held in memory.
class ByteView {
 public:
  constexpr ByteView() noexcept = default;
  constexpr ByteView(const std::uint8_t* data, std::size_t size) noexcept
      : data_(data), size_(size) {}
  constexpr ByteView(MutableByteView bytes) noexcept
      : data_(bytes.data()), size_(bytes.size()) {}

  // The bytes of a container, which must outlive the view.
  template <typename Container,
            std::enable_if_t<!std::is_same_v<std::remove_cv_t<Container>, ByteView> &&
                                 !std::is_same_v<std::remove_cv_t<Container>, MutableByteView> &&
                                 bytes_detail::HoldsBytes<const Container, const std::uint8_t>::value,
                             int> = 0>
  constexpr ByteView(const Container& bytes) noexcept
      : data_(std::data(bytes)), size_(std::size(bytes)) {}

  constexpr const std::uint8_t* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const std::uint8_t* begin() const noexcept { return data_; }
  constexpr const std::uint8_t* end() const noexcept { return data_ + size_; }
  constexpr const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }

  // Parts of the view; `count` and `offset` must lie inside it, as for a span.
  constexpr ByteView first(std::size_t count) const noexcept { return {data_, count}; }
  constexpr ByteView last(std::size_t count) const noexcept {
    return {data_ + size_ - count, count};
  }
  constexpr ByteView subspan(std::size_t offset) const noexcept {
    return {data_ + offset, size_ - offset};
  }
  constexpr ByteView subspan(std::size_t offset, std::size_t count) const noexcept {
    return {data_ + offset, count};
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vorna
