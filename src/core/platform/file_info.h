#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorna::core {

// An instant as whole seconds since 1970-01-01 00:00:00 UTC, rounded toward
// the past, plus the nanoseconds after that second.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;

  friend bool operator==(const Instant&, const Instant&) = default;
};

// The type part of a file mode. A regular file has none of the other kinds.
enum class FileType : unsigned char {
  regular,
  directory,
  symlink,
  named_pipe,
  socket,
  device,
  char_device,
  irregular,
};

// Identity of a file on its volume: device and inode on POSIX, volume serial
// and file index on Windows. Two paths with equal identities name one file.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;

  friend bool operator==(const FileId&, const FileId&) = default;
};

// What a status query returns.
struct FileInfo {
  std::string name;  // base name
  std::int64_t size = 0;
  Instant modified;
  FileType type = FileType::regular;
  // The file's identity where the query yields it without further cost (a
  // POSIX status; on Windows, whose identities cost a query of the volume,
  // only the status of a link or a path it cannot take from attributes); a
  // directory walk fills it in for every entry it reports below its root.
  std::optional<FileId> id;

  bool is_directory() const { return type == FileType::directory; }
  bool is_regular() const { return type == FileType::regular; }
};

}  // namespace vorna::core