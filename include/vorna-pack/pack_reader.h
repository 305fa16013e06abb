#pragma once

// Reading a pack at run time: open it once, look entries up by name and read
// the ones needed, each checked on its own.
//
//   #include <vorna-pack/pack_reader.h>
//
//   auto [pack, error] = vorna::PackReader::Open("site.pack", held_version);
//   if (error) ...  // error.code() says why, error.message() says it to people
//   for (std::size_t i = 0; i < pack.count(); ++i) ... pack.entry(i).name ...
//   auto [index, missing] = pack.Find("css/site.css");
//   auto [data, damaged] = pack.Read(index);
//   held_version = pack.version();  // kept for next time
//
// Opening checks the frame and reads the ZIP body's central directory, and
// nothing else: no entry's data is read until that entry is. Reading an
// entry reads that entry's bytes only, so a damaged entry leaves the others
// readable. Every read checks the entry as unpacking does (its size, its
// CRC-32, its Deflate data) and fails with the same texts.
//
// Errors are values: no call throws, and an exception met inside (from a
// caller's reader, or memory running out) comes back as "unpack failed",
// with ErrorCode::out_of_memory or ErrorCode::fault. Nothing needs to be
// set up first: a reader works without any start-up step.
//
// Threads: every const call may run on several threads at once on one
// reader, provided the source allows reads from several threads at once
// (files and memory do).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <vorna-pack/bytes.h>
#include <vorna-pack/error.h>
#include <vorna-pack/streams.h>
#include <vorna-pack/version.h>

// The pack library's names live in vorna::res::pack; an application names
// them vorna::PackReader and vorna::PackEntry.
namespace vorna::res::pack {

// One entry of a pack, as the pack's central directory describes it.
struct PackEntry {
  // The name as stored, for instance "\css\site.css": the pack's bytes,
  // unconverted (UTF-8 in packs the tool makes). It points into the reader
  // and stays valid as long as the reader does, moves included.
  std::string_view name;
  // The uncompressed size the directory records; reading the entry proves it.
  std::uint64_t size = 0;
  // When the file was last modified: seconds since 1970-01-01 00:00:00 UTC.
  std::int64_t modified = 0;
};

// An open pack. Move-only; a default-constructed reader holds no pack and
// no entries.
class PackReader {
 public:
  PackReader();
  ~PackReader();
  PackReader(PackReader&&) noexcept;
  PackReader& operator=(PackReader&&) noexcept;
  PackReader(const PackReader&) = delete;
  PackReader& operator=(const PackReader&) = delete;

  // Opens the pack file at `path` and keeps it open until the reader goes.
  //
  // A pack whose version is not greater than `held_version` is refused: an
  // application passes the version of the contents it holds, or 0 when it
  // holds none, so that only a newer pack is read. On success the reader
  // has the pack's version and entries. On failure the error is:
  //   - "open PATH: ..." or another system error, ErrorCode::io; a path
  //     that names no regular file (a named pipe, a device) gives
  //     "open PATH: not a regular file" at once, never waiting for a
  //     pipe's writer;
  //   - "PATH is not a pack: " and the reason ("it is shorter than a pack's
  //     frame", "its magic is wrong", "its trailer does not match its
  //     size", "its version is 0"), ErrorCode::not_a_pack, when the file
  //     is no pack, a download cut short for instance;
  //   - "no new contents", ErrorCode::not_newer, when its version is not
  //     greater than `held_version`; the file is then read no further;
  //   - one of the ZIP reader's texts ("zip: not a valid zip file", ...),
  //     ErrorCode::damaged, when the body's directory cannot be read or
  //     shows entries that share bytes (a local header, its name and its
  //     data running into the next entry's, or into the directory).
  static Result<PackReader> Open(std::string_view path, std::int64_t held_version = 0);

  // Opens the pack of `size` bytes behind `source`, which must outlive the
  // reader. Fails as Open(path) does, with "the data" in place of PATH; a
  // read error of `source` comes back as it is.
  static Result<PackReader> Open(IReaderAt& source, std::int64_t size,
                                 std::int64_t held_version = 0);

  // Opens a pack held in memory, a pack built into the program for
  // instance. The bytes are read in place, not copied: they must outlive
  // the reader. Fails as Open(path) does, with "the data" in place of PATH.
  static Result<PackReader> OpenMemory(ByteView pack, std::int64_t held_version = 0);

  // The version of the pack file at `path`, read from its frame alone,
  // whatever version the caller holds: the cheap check for an update. It is
  // never 0. On failure the error is "open PATH: ..." or another system
  // error, ErrorCode::io, or "PATH is not a pack: " and the reason,
  // ErrorCode::not_a_pack, as Open gives them.
  static Result<std::int64_t> ProbeVersion(std::string_view path);

  // The pack's version: the Unix time at which it was packed. An
  // application keeps it and passes it as `held_version` next time.
  std::int64_t version() const;

  // The number of entries.
  std::size_t count() const;

  // Entry `index`, counted from 0 in the order of the pack's central
  // directory; `index` must be less than count().
  PackEntry entry(std::size_t index) const;

  // The index of the entry that unpacking would leave at the path `name`
  // below the destination: names are taken as the unpacker joins them, the
  // stored ones and `name` alike. "\" and "/" are the same separator, and
  // empty and "." elements lead nowhere, so that a missing leading
  // separator or a repeated one changes nothing: "css/site.css" finds
  // "\css\site.css", "\css\.\site.css" and "\css\\site.css". Otherwise
  // the bytes must match exactly: case matters, and no other conversion
  // takes place. When several entries land at the path, the last one wins,
  // as it does on disk; an entry that unpacking skips by its name (one with
  // a ".." element, a ":", a NUL byte, one longer than any path, one the
  // file system cannot hold) lands nowhere and is never found.
  //
  // On failure the error reads "not found: NAME", ErrorCode::not_found.
  Result<std::size_t> Find(std::string_view name) const;

  // The whole content of entry `index`, checked. The buffer grows with the
  // content as it is decoded, never to a size the pack merely claims: a
  // damaged entry fails with its data's error having taken little memory.
  // On failure the error is the ZIP reader's for that entry
  // (ErrorCode::damaged), a read error of the source, or, for an index
  // past the entries, ErrorCode::invalid_argument.
  Result<std::vector<std::uint8_t>> Read(std::size_t index) const;

  // Reads the whole content of entry `index`, checked, into the front of
  // `buffer`, which must hold at least entry(index).size bytes. On
  // success returns the number of bytes written, the entry's size. On
  // failure fails as Read does, or with ErrorCode::invalid_argument when
  // `buffer` is too small; bytes already written may then be wrong.
  Result<std::size_t> ReadInto(std::size_t index, MutableByteView buffer) const;

  // Opens the content of entry `index` as a stream, for entries too large
  // to hold: memory stays bounded whatever the entry's size. The stream
  // reports Error::Eof() only once the whole content has arrived and passed
  // its checks; until then the bytes it delivers are not yet proven, and a
  // failed check is reported as a read's error. The stream may outlive the
  // reader's calls but not the reader, and is used by one thread at a time.
  // On failure (the entry's local header is damaged, or it uses a method
  // other than stored or Deflate) fails as Read does.
  Result<std::unique_ptr<IReader>> OpenEntry(std::size_t index) const;

 private:
  friend class PackReaderAccess;  // the library's own extraction
  struct State;
  explicit PackReader(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace vorna::res::pack

namespace vorna {
using res::pack::PackEntry;
using res::pack::PackReader;
}  // namespace vorna
