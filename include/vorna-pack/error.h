#pragma once

// Errors as values: every call of the library returns an Error beside its
// result, and callers test it first.
//
//   auto [pack, error] = vorna::PackReader::Open("site.pack", held);
//   if (error) {
//     log(error.message());                       // the text, for people
//     if (error.code() == vorna::ErrorCode::not_newer) ...  // the kind, for programs
//   }
//
// No call of the library throws; an exception met inside comes back as an
// Error with ErrorCode::out_of_memory or ErrorCode::fault.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vorna {

// What went wrong, for programs that act on an error; its text says it to
// people. The numbers are fixed: programs keep them, so a code keeps its
// number and new codes take new ones.
enum class ErrorCode : std::uint8_t {
  none = 0,              // no error
  not_newer = 1,         // a pack whose version is not greater than the one held
  not_a_pack = 2,        // the frame is wrong: magic, trailer or version
  damaged = 3,           // the ZIP body or an entry fails one of the reader's checks
  io = 4,                // the operating system refused an operation
  not_found = 5,         // no entry has the name asked for
  invalid_argument = 6,  // a caller's mistake: an index out of range, a buffer too small
  out_of_memory = 7,
  fault = 8,             // an exception met inside the library, a reader's for instance
  other = 9,             // none of the above
};

// Marks the errors that code acts on rather than only prints, such as a
// walk's "skip this directory". Each tag is one object with static storage;
// an error made with it carries its address, so that Error::is() tells such
// an error apart by identity: another error, whatever its text, kind or
// code, is never taken for it.
struct ErrorTag {};

// An error value: empty on success, otherwise the text that gets printed.
// Operations return it beside their results and callers test it first.
// Beside its text it carries an ErrorCode; errors of the operating system
// are I/O errors, and an error built without a code has ErrorCode::other.
// A call that returns one may not drop it unread: callers handle it or say
// why they ignore it.
class [[nodiscard]] Error {
 public:
  enum class Kind : unsigned char { none, eof, err, os, other };

  Error() = default;
  explicit Error(std::string message, Kind kind = Kind::other)
      : Error(std::move(message), kind, CodeOf(kind)) {}
  Error(std::string message, Kind kind, ErrorCode code)
      : kind_(kind), code_(code), message_(std::move(message)) {}
  // An error marked with `tag`, which lives as long as the program.
  Error(const ErrorTag& tag, std::string message, Kind kind, ErrorCode code)
      : kind_(kind), code_(code), message_(std::move(message)), tag_(&tag) {}
  Error(const ErrorTag&&, std::string, Kind, ErrorCode) = delete;  // a tag that would not last

  // The end of a reader's data: a distinguished condition, not a failure of
  // the reader itself. Its text is "EOF".
  static Error Eof() { return Error("EOF", Kind::eof); }

  // A failed operating-system call: "operation path: message", with the path
  // exactly as the caller gave it.
  static Error Os(std::string_view operation, std::string_view path,
                  std::string_view os_message) {
    std::string text;
    text.reserve(operation.size() + path.size() + os_message.size() + 3);
    text.append(operation).append(" ").append(path).append(": ").append(os_message);
    return Error(std::move(text), Kind::os);
  }

  explicit operator bool() const { return kind_ != Kind::none; }
  bool is_eof() const { return kind_ == Kind::eof; }
  Kind kind() const { return kind_; }
  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // Whether the error was made with `tag`; copies keep their tag.
  bool is(const ErrorTag& tag) const { return tag_ == &tag; }

  // Equal errors agree in kind, code, text and tag: a comparison of values,
  // as tests make. Code that acts on one particular error asks is().
  friend bool operator==(const Error& a, const Error& b) {
    return a.kind_ == b.kind_ && a.code_ == b.code_ && a.message_ == b.message_ &&
           a.tag_ == b.tag_;
  }

 private:
  static constexpr ErrorCode CodeOf(Kind kind) {
    switch (kind) {
      case Kind::none:
        return ErrorCode::none;
      case Kind::os:
        return ErrorCode::io;
      default:
        return ErrorCode::other;
    }
  }

  Kind kind_ = Kind::none;
  ErrorCode code_ = ErrorCode::none;
  std::string message_;
  const ErrorTag* tag_ = nullptr;
};

// A value together with the error of the operation that produced it;
// dropping it unread drops that error too.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error error;
};

}  // namespace vorna
