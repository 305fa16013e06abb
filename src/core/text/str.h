#pragma once

// Conversions of values to display text: `str` for any value, and the byte
// count formatter `Storage`, offered through the process-wide value `Str`.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/io/iohelper.h"
#include "core/io/streams.h"
#include "core/time/zoned_time.h"

namespace vorna::core {

// The capabilities `str` looks for, in the order it tries them.

// Offers its own text.
template <typename T>
concept IString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

// Offers its content as bytes.
template <typename T>
concept IBytes = requires(const T& v) {
  { v.Bytes() } -> std::convertible_to<ByteView>;
};

// The path-addressed file role: reads the whole file it names.
template <typename T>
concept FileRole = requires(const T& f) {
  { f.ReadBytes() } -> std::same_as<Result<std::vector<std::uint8_t>>>;
};

// Offers a point in time.
template <typename T>
concept ITime = requires(const T& v) {
  { v.Time() } -> std::convertible_to<ZonedTime>;
};

namespace str_detail {

template <typename T>
concept Text = std::same_as<T, std::string> || std::same_as<T, std::string_view> ||
               std::same_as<std::decay_t<T>, const char*> ||
               std::same_as<std::decay_t<T>, char*>;

template <typename T>
concept ByteList = std::same_as<T, std::vector<std::uint8_t>> || std::same_as<T, ByteView>;

// Integers proper: not bool, not the character types.
template <typename T>
concept Integer =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
    !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
    !std::same_as<T, char32_t>;

template <typename T>
concept ObjectPointer = std::is_pointer_v<T> && std::is_object_v<std::remove_pointer_t<T>>;

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

std::string FromCodePoints(std::u32string_view code_points);
std::string FromBytes(ByteView bytes);
std::string FromSigned(std::int64_t n);
std::string FromUnsigned(std::uint64_t n);
std::string FromDouble(double v);
std::string FromTime(const ZonedTime& t);

template <typename T>
std::string ToJson(const T& value) {
  if constexpr (std::is_constructible_v<nlohmann::json, const T&>) {
    try {
      return nlohmann::json(value).dump();
    } catch (const nlohmann::json::exception&) {
      return {};  // for instance text that is not valid UTF-8
    }
  } else {
    return {};
  }
}

}  // namespace str_detail

// The value as display text, by the first rule that fits:
//  1. absent (std::nullopt, nullptr, an empty std::optional, a null pointer):
//     ""; a present optional or a non-null object pointer converts the value
//     it holds or points to;
//  2. exact types: text as itself; std::u32string (code points) as UTF-8,
//     an invalid code point as U+FFFD; byte lists as the bytes; a single
//     char as itself and a char32_t as its UTF-8; integers in decimal; bool
//     as "1" or "0"; float widened to double; double in plain decimal
//     notation, no exponent, with the fewest digits that read back as the
//     same double; NaN, +Inf and -Inf for the values that have no digits;
//  3. capabilities: IString; IBytes; an error value (the message of a
//     core::Error, what() of an exception); FileRole (the bytes ReadBytes
//     returns, its error ignored); IReader (read to its end; a read error
//     raises a Fault); ITime ("" for the zero time, else
//     "YYYY-MM-DD HH:MM:SS" in the time's own zone);
//  4. the compact JSON encoding, or "" when the value cannot be encoded.
template <typename T>
std::string str(T&& value) {
  using V = std::remove_cvref_t<T>;
  namespace d = str_detail;
  if constexpr (std::same_as<V, std::nullopt_t> || std::same_as<V, std::nullptr_t>) {
    return {};
  } else if constexpr (d::is_optional<V>) {
    return value ? str(*value) : std::string();
  } else if constexpr (d::Text<V>) {
    if constexpr (std::is_pointer_v<V>) {
      if (value == nullptr) return {};
    }
    return std::string(std::string_view(value));
  } else if constexpr (d::ObjectPointer<V>) {
    return value ? str(*value) : std::string();
  } else if constexpr (std::same_as<V, std::u32string>) {
    return d::FromCodePoints(value);
  } else if constexpr (d::ByteList<V>) {
    return d::FromBytes(value);
  } else if constexpr (std::same_as<V, char>) {
    return std::string(1, value);
  } else if constexpr (std::same_as<V, char32_t>) {
    return d::FromCodePoints(std::u32string_view(&value, 1));
  } else if constexpr (std::same_as<V, bool>) {
    return value ? "1" : "0";
  } else if constexpr (d::Integer<V> && std::is_signed_v<V>) {
    return d::FromSigned(value);
  } else if constexpr (d::Integer<V>) {
    return d::FromUnsigned(value);
  } else if constexpr (std::same_as<V, float> || std::same_as<V, double>) {
    return d::FromDouble(value);
  } else if constexpr (IString<V>) {
    return std::string(value.String());
  } else if constexpr (IBytes<V>) {
    return d::FromBytes(value.Bytes());
  } else if constexpr (std::derived_from<V, Error>) {  // an error value
    return value.message();
  } else if constexpr (std::derived_from<V, std::exception>) {
    return value.what();
  } else if constexpr (FileRole<V>) {
    return d::FromBytes(value.ReadBytes().value);
  } else if constexpr (std::derived_from<V, IReader>) {
    static_assert(!std::is_const_v<std::remove_reference_t<T>>,
                  "a reader must be passed as a non-const reference");
    return d::FromBytes(iohelper::ReadAll(value));
  } else if constexpr (ITime<V>) {
    return d::FromTime(value.Time());
  } else {
    return d::ToJson(value);
  }
}

// The function type of `str`, with the byte count formatter beside it.
struct str_func {
  template <typename T>
  std::string operator()(T&& value) const {
    return str(std::forward<T>(value));
  }

  // A byte count as a short size: "1023B", "3.4KB", "1.0MB", "1.00GB",
  // "1.00TB". The unit is chosen first (strict comparisons on the count as a
  // double), then the quotient is rounded to the nearest, ties to even: no
  // decimals for B, one for KB and MB, two for GB and TB. A negative count
  // is shown in bytes.
  std::string Storage(std::int64_t n) const;
};

// The process-wide `str`: call Str(value) or Str.Storage(n).
inline constexpr str_func Str{};

}  // namespace vorna::core