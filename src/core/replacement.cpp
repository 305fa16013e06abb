#include "core/replacement.h"

#include <atomic>
#include <random>
#include <utility>

#include "core/sfile.h"

namespace core {
namespace {

constexpr unsigned kFilePermissions = 0644;

// An OS error about `temporary` ("operation temporary: message") rewritten
// to name `path`, the file the caller asked for.
Error NamingPath(const Error& error, std::string_view temporary, std::string_view path) {
  const std::string& text = error.message();
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return error;
  const std::string_view rest = std::string_view(text).substr(space + 1);
  if (!rest.starts_with(temporary) || !rest.substr(temporary.size()).starts_with(": ")) {
    return error;
  }
  return Error::Os(std::string_view(text).substr(0, space), path,
                   rest.substr(temporary.size() + 2));
}

std::string UniqueSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device seed;
  const std::uint64_t value = (std::uint64_t{seed()} << 32) ^ seed() ^ counter++;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix(16, '0');
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    suffix[i] = kDigits[(value >> (60 - 4 * i)) & 0xF];
  }
  return suffix;
}

// Creates a fresh temporary file beside `path`; its name goes to `temporary`.
// A name already taken is retried with another suffix.
Result<os::File> CreateTemporaryBeside(const std::string& path, std::string& temporary) {
  constexpr int kAttempts = 8;
  constexpr int kMode =
      os::open_flag::read_write | os::open_flag::create | os::open_flag::exclusive;
  Error last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temporary = path + ".tmp-" + UniqueSuffix();
    auto opened = os::File::Open(temporary, kMode, kFilePermissions);
    if (!opened.error) return opened;
    last = NamingPath(opened.error, temporary, path);
    if (os::Lstat(temporary).error) break;  // not a name clash: retrying is no use
  }
  return {{}, std::move(last)};
}

}  // namespace

Result<Replacement> Replacement::Begin(std::string path) {
  if (Error e = mkdir(path)) return {{}, std::move(e)};
  if (auto [info, error] = os::Stat(path); !error && info.is_directory()) {
    return {{}, os::IsDirectoryError("open", path)};
  }
  std::string temporary;
  auto [file, error] = CreateTemporaryBeside(path, temporary);
  if (error) return {{}, std::move(error)};
  return {Replacement(std::move(path), std::move(temporary), std::move(file)), {}};
}

Replacement::~Replacement() { Discard(); }

Replacement::Replacement(Replacement&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    temporary_ = std::exchange(other.temporary_, {});
    file_ = std::move(other.file_);
  }
  return *this;
}

void Replacement::Discard() {
  if (temporary_.empty()) return;
  static_cast<void>(file_.Close());
  static_cast<void>(os::RemoveFile(temporary_));
  temporary_.clear();
}

Error Replacement::Commit() { return Finish(os::Durability::now); }

Error Replacement::Install() { return Finish(os::Durability::deferred); }

Error Replacement::Finish(os::Durability durability) {
  Error error = durability == os::Durability::now ? file_.Sync() : Error();
  if (!error) error = file_.Close();
  if (error) {
    error = NamingPath(error, temporary_, path_);
    Discard();
    return error;
  }
  if (Error e = os::RenameReplacing(temporary_, path_, durability)) {
    Discard();
    return e;
  }
  temporary_.clear();
  return {};
}

}  // namespace core
