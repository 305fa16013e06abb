#pragma once

// Unpacking a pack to disk in one call, safely: for an application that
// installs or updates the contents it reads from a pack.
//
//   #include <vorna-pack/extract.h>
//
//   vorna::ExtractOptions options;
//   options.held_version = held;  // 0 when nothing is held yet
//   options.on_written = [](std::string_view path) { ... };
//   options.on_skipped = [](std::string_view name, vorna::SkipReason why) { ... };
//   auto [version, error] = vorna::Extract("site.pack", "site", options);
//   if (error) ...  // error.code() says why, error.message() says it to people
//   held = version;
//
// What an extraction guarantees:
//   - Every file lands inside the destination. A name that could lead
//     elsewhere, or that the file system cannot hold as it is, is skipped
//     with its reason, and the run goes on. Nothing is written through a
//     link below the destination (the destination itself may be one): a path
//     that meets one is skipped, and a link put in place of a directory
//     while the run goes on redirects nothing.
//   - Each file is put in place, replacing any file of that name, only once
//     its content has arrived whole and passed its checks; until then it is
//     a new file that nobody sees under its name.
//   - Every file is on stable storage before the call reports success.
//   - On a failure, no file is left half written, and no entry after the
//     one that failed gets its name; files named before it stay. Should a
//     signal from outside end the process, the files not yet named go away
//     with it: on Linux and Windows however the process ends; elsewhere on
//     POSIX when a signal whose default action ends the process does
//     (HUP, INT, QUIT, TERM, USR1, ALRM and the like; not KILL, which
//     cannot be caught, nor a crash).
//   - The process is left as the call found it. On POSIX, while a call
//     runs, a signal that would end the process and has its default action
//     may get a handler that removes the call's temporary names and then
//     ends the process as the signal would; a signal the program ignores or
//     handles itself is never touched. When the call returns, every
//     signal's disposition is as it was before the call, unless the program
//     changed it meanwhile; with calls on several threads at once, or one
//     inside another's callback, once the last of them returns. On Windows
//     no handler of any kind is installed, console control handlers
//     included.
//
// Errors are values: no call throws, and an exception met inside (from a
// callback or a caller's reader, or memory running out) ends the run as
// "unpack failed", with ErrorCode::out_of_memory or ErrorCode::fault.

#include <cstdint>
#include <functional>
#include <string_view>

#include <vorna-pack/error.h>
#include <vorna-pack/pack_reader.h>
#include <vorna-pack/streams.h>

// The names live in vorna::res::pack, beside PackReader; an application
// names them vorna::Extract, vorna::ExtractOptions and vorna::SkipReason.
namespace vorna::res::pack {

// Why an entry was not unpacked. The numbers are fixed, as ErrorCode's are.
enum class SkipReason : std::uint8_t {
  // Its name has a ".." element, a ":", a NUL byte, or an element the file
  // system cannot hold under that name (on Windows: device names such as
  // "CON", characters such as "?", elements ending in "." or " ").
  leads_outside = 1,
  // Its path meets a link below the destination.
  through_link = 2,
  // Its name has no element but empty and "." ones: it would land on the
  // destination itself.
  empty_name = 3,
  // Its name is longer than any path the system can open.
  name_too_long = 4,
  // A directory entry whose name ends in "\" and that holds data. (One
  // whose name ends in "/" and claims data is a damaged entry, which ends
  // the run with "zip: not a valid zip file".)
  directory_with_data = 5,
};

// The reason as a text for people, for instance "the name leads outside the
// destination".
std::string_view SkipReasonText(SkipReason reason);

struct ExtractOptions {
  // A pack whose version is not greater than this is refused, as by
  // PackReader::Open: pass the version of the contents held, or 0.
  std::int64_t held_version = 0;

  // With 2 or more, up to that many threads, no more than there are
  // processors, read and check entries ahead of the calling thread, which
  // names the files in pack order. Where new files vanish by themselves
  // should the process end (Linux, Windows), they also write the files,
  // at most 256 entries and 256 MiB ahead. 0 and 1 do all the work on the
  // calling thread. Whatever the count, the files written, the calls
  // below, the outcome and what is left on disk are those of one thread:
  // a directory is made ahead only where no earlier entry still to be
  // named leaves a file, and an entry whose work ahead meets an error (a
  // full disk, for one) is done again in its turn, with nothing left of
  // the work ahead.
  // Each file's data reaches stable storage before its name is given, on
  // the thread that wrote it where files are flushed one by one (Windows).
  unsigned threads = 1;

  // Called on the calling thread, in pack order, with the path of each file
  // once it has its name, and of each directory an entry makes: the
  // destination followed by the entry's name, joined by "\" unless either
  // brings its own separator, as the system names it (on POSIX every "\"
  // is a "/", so the path opens as it is). The file may not be on stable
  // storage yet.
  std::function<void(std::string_view path)> on_written;

  // Called on the calling thread, in pack order, for each entry that is
  // skipped, with its name as stored.
  std::function<void(std::string_view name, SkipReason reason)> on_skipped;
};

// Unpacks the pack file at `pack_path` below the directory `destination`.
// The destination is made, with its missing ancestors, when it does not
// exist. At most one trailing "\" of it is dropped. Entry names are paths
// below it, separated by "\" or "/"; a directory entry, whose name ends in
// a separator, makes a directory and no file. A directory entry that holds
// data is skipped (SkipReason::directory_with_data) when its name ends in
// "\"; when it ends in "/", the ZIP reading rules make it a damaged entry,
// which ends the run with "zip: not a valid zip file".
//
// Every entry is checked (its size, CRC-32 and Deflate data) before it
// leaves a trace, skipped ones included: a damaged entry ends the run.
//
// On success returns the pack's version, with every file in place and on
// stable storage. On failure returns 0 and the error:
//   - "unpack: no destination directory given; nothing was written",
//     ErrorCode::invalid_argument, for a destination that is empty or whose
//     cleaned form is the root of the file system ("/", "\", "/.",
//     "//.//"), which would put every entry there; a drive's root such as
//     "D:\" is a destination like any other; nothing is opened then;
//   - "open PATH: not a regular file", ErrorCode::io, at once, for a path
//     that names a named pipe or a device;
//   - the refusals of PackReader::Open: "PATH is not a pack: " and the
//     reason, ErrorCode::not_a_pack, or "no new contents",
//     ErrorCode::not_newer; nothing is written then;
//   - one of the ZIP reader's texts, ErrorCode::damaged, for a damaged body
//     or entry;
//   - an error of the system ("open PATH: ...", "mkdir PATH: ...", "rename
//     PATH: ...", ...), ErrorCode::io, naming the operation and the path;
//   - "unpack failed" for an exception met inside.
Result<std::int64_t> Extract(std::string_view pack_path, std::string_view destination,
                             const ExtractOptions& options = {});

// Unpacks the pack of `size` bytes behind `pack` as Extract(path) does.
// With 2 or more threads, `pack` is read from several threads at once.
Result<std::int64_t> Extract(IReaderAt& pack, std::int64_t size, std::string_view destination,
                             const ExtractOptions& options = {});

// Unpacks the pack an open reader holds as Extract(path) does, without
// opening it again: one open and one version check serve both reading and
// unpacking. A reader whose version is not greater than
// options.held_version is refused as the others refuse a pack, with "no
// new contents" (ErrorCode::not_newer; ErrorCode::not_a_pack for a reader
// that holds no pack). On success returns pack.version(). The reader's
// source is read from several threads at once with 2 or more threads; the
// reader must not be moved or destroyed while the call runs.
Result<std::int64_t> Extract(const PackReader& pack, std::string_view destination,
                             const ExtractOptions& options = {});

}  // namespace vorna::res::pack

namespace vorna {
using res::pack::Extract;
using res::pack::ExtractOptions;
using res::pack::SkipReason;
using res::pack::SkipReasonText;
}  // namespace vorna
