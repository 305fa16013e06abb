#include "core/text/str.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/time/civil_date.h"

namespace vorna::core {
namespace str_detail {
namespace {

// The lead byte tells the length and each later byte carries six bits, highest first: U+20AC
// becomes E2 82 AC. The substitute U+FFFD takes the three-byte branch.
void AppendUtf8(std::string& out, char32_t c) {
  // Surrogate halves and values beyond Unicode are not characters.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

template <typename N>
std::string Decimal(N n) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room and its error code is not checked.
  std::array<char, 24> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n);
  return std::string(buffer.data(), result.ptr);
}

// `v` with at least `width` digits, zero-padded, "-" in front when negative.
void AppendPadded(std::string& out, std::int64_t v, std::size_t width) {
  if (v < 0) out += '-';
  // Negating as unsigned keeps the smallest std::int64_t well defined, since its magnitude does
  // not fit the signed type. The sign is not part of the width: -5 at width 4 gives "-0005".
  const std::string digits = Decimal(v < 0 ? 0 - static_cast<std::uint64_t>(v)
                                           : static_cast<std::uint64_t>(v));
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string Fixed(double v, int decimals, std::string_view unit) {
  std::array<char, 64> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v,
                                    std::chars_format::fixed, decimals);
  return std::string(buffer.data(), result.ptr).append(unit);
}

}  // namespace

std::string FromCodePoints(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) AppendUtf8(out, c);
  return out;
}

std::string FromBytes(ByteView bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string FromSigned(std::int64_t n) { return Decimal(n); }

std::string FromUnsigned(std::uint64_t n) { return Decimal(n); }

std::string FromDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits come in scientific form, "-d.ddde+XX";
  // they are then laid out in plain notation.
  std::array<char, 32> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v,
                                    std::chars_format::scientific);
  std::string_view scientific(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));

  std::string out;
  // The sign is set aside so that only digits are moved around below; negative zero keeps it and
  // comes out as "-0".
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exponent_text = scientific.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);  // from_chars takes no '+'
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // Digits before the decimal point; zero or less puts zeros after "0.".
  const std::ptrdiff_t whole = exponent + 1;
  const auto size = static_cast<std::ptrdiff_t>(digits.size());
  // With the digits "15", 1.5e-03 has whole -2 and gives "0.0015", 1.5e+03 has whole 4 and gives
  // "1500", and 1.5e+00 has whole 1 and gives "1.5".
  if (whole <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-whole), '0').append(digits);
  } else if (whole >= size) {
    out.append(digits).append(static_cast<std::size_t>(whole - size), '0');
  } else {
    const auto point = static_cast<std::size_t>(whole);
    out.append(digits, 0, point).append(".").append(digits, point);
  }
  return out;
}

std::string FromTime(const ZonedTime& t) {
  if (t.IsZero()) return {};
  // The offset is applied before the date is worked out, so the date is the zone's own and may
  // differ from the UTC one by a day.
  const WallClock wall = WallClockAt(t.instant.seconds, t.utc_offset);
  const std::int64_t second_of_day = wall.second_of_day;
  const CivilDate date = CivilFromDays(wall.days);
  std::string out;
  AppendPadded(out, date.year, 4);
  out += '-';
  AppendPadded(out, date.month, 2);
  out += '-';
  AppendPadded(out, date.day, 2);
  out += ' ';
  AppendPadded(out, second_of_day / 3600, 2);
  out += ':';
  // Second 3725 of the day reads 01:02:05: 3725 / 60 is 62 full minutes, of which 60 belong to the
  // hour.
  AppendPadded(out, second_of_day / 60 % 60, 2);
  out += ':';
  AppendPadded(out, second_of_day % 60, 2);
  return out;
}

}  // namespace str_detail

std::string str_func::Storage(std::int64_t n) const {
  const auto s = static_cast<double>(n);
  if (s < 1024.0) return str_detail::Fixed(s, 0, "B");
  // Rounding does not move a count to the next unit: 1048575 is still below this limit and shows
  // as "1024.0KB".
  if (s < 1048576.0) return str_detail::Fixed(s / 1024.0, 1, "KB");
  if (s < 1073741824.0) return str_detail::Fixed(s / 1048576.0, 1, "MB");
  if (s < 1099511627776.0) return str_detail::Fixed(s / 1073741824.0, 2, "GB");
  return str_detail::Fixed(s / 1099511627776.0, 2, "TB");
}

}  // namespace vorna::core