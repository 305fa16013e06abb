#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace core {

// An error value: empty on success, otherwise the text that gets printed.
// Operations return it beside their results and callers test it first.
class Error {
 public:
  enum class Kind : unsigned char { none, eof, err, os, other };

  Error() = default;
  explicit Error(std::string message, Kind kind = Kind::other)
      : kind_(kind), message_(std::move(message)) {}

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
  const std::string& message() const { return message_; }

  friend bool operator==(const Error& a, const Error& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  Kind kind_ = Kind::none;
  std::string message_;
};

// The library's own error kind: a text that is its own message.
inline Error ERR(std::string message) { return Error(std::move(message), Error::Kind::err); }

// A fault: an exception raised deep inside the libraries. It is caught only
// at the documented places (the unpacker, the version probe, shutdown).
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value together with the error of the operation that produced it.
template <typename T>
struct Result {
  T value{};
  Error error;
};

}  // namespace core
