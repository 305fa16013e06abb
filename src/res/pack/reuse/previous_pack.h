#pragma once

// The pack a new pack replaces, as a source of compressed data: an entry
// of it whose data decodes to a file's content need not be compressed
// again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/io/streams.h"
#include "core/platform/file_info.h"

namespace vorna::res::pack {

// Where an entry's Deflate data lies in the previous pack's body, and what
// its records say of the data it decodes to.
struct PreviousEntry {
  std::uint64_t data_offset = 0;      // from the body's first byte
  std::uint64_t compressed_size = 0;  // proven to lie inside the body
  std::uint64_t size = 0;             // uncompressed
  std::uint32_t crc = 0;
};

// A pack file opened for reading before a new pack is written in its
// place. It offers its entries only when the file is a regular file with a
// well-formed frame and a body whose central directory reads; anything
// else (no file, a directory, a foreign or damaged or truncated file, a
// read error) leaves it empty, and nothing is reported: a previous pack
// only ever saves time.
//
// Nothing it claims sizes a buffer: the central directory is read by
// zip::ZipReader, and entry sizes only bound reads of data that exists.
// Memory is the directory as read and some ten bytes an entry beside it:
// the reader's offset table and a table of the names.
class PreviousPack {
 public:
  // Offers nothing.
  PreviousPack();
  ~PreviousPack();
  PreviousPack(PreviousPack&&) noexcept;
  PreviousPack& operator=(PreviousPack&&) noexcept;

  // Opens the file at `path`, if it is a previous pack.
  static PreviousPack Open(const std::string& path);

  // Opens the `size` bytes read through `file`, if they are a pack.
  static PreviousPack Open(std::unique_ptr<core::IReaderAt> file, std::int64_t size);

  // Whether it offers entries: it was a pack and is not closed.
  bool is_open() const { return state_ != nullptr; }

  // The Deflate entry named `name` whose records say `size` bytes and the
  // modification time of `modified` as it is stored (whole seconds since
  // 1970, rounded toward the past, modulo 2^32), when its data lies inside
  // the body. Only a hint: whether the data decodes to the file's content
  // is for the caller to prove.
  std::optional<PreviousEntry> Find(const std::string& name, std::int64_t size,
                                    core::Instant modified) const;

  // The number of entries, and the name of each, in the order of the
  // previous pack's central directory. None while closed.
  std::size_t entry_count() const;
  std::string_view NameAt(std::size_t index) const;

  // The body, for positioned reads from any thread. Only while open.
  core::IReaderAt& body();

  // Closes the file; it offers nothing afterwards. A file still open
  // cannot be replaced on every system, so the caller closes it before the
  // new pack takes its place.
  void Close();

  // How many pieces of data the new pack took from this one: a file of up
  // to deflate::kChunkSize bytes has one, a larger file one per such part.
  std::size_t reused_pieces() const { return reused_pieces_; }
  void CountReusedPiece() { ++reused_pieces_; }

 private:
  struct State;
  explicit PreviousPack(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
  std::size_t reused_pieces_ = 0;
};

}  // namespace vorna::res::pack