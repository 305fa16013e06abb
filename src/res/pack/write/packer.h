#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/io/streams.h"
#include "core/platform/file_info.h"
#include "core/threads/thread_counts.h"
#include "res/pack/reuse/previous_pack.h"

namespace vorna::res::pack {

// A counting writer between the ZIP writer and the output: `count` is the
// number of body bytes that went through it, later the pack's trailer.
class zip_observer final : public core::IWriter {
 public:
  explicit zip_observer(core::IWriter& out) : writer(out) {}

  // Passes the bytes on, counts what `writer` took (also when it reports an
  // error) and returns exactly what it returned.
  core::IoResult Write(core::ByteView data) override {
    core::IoResult result = writer.Write(data);
    count += static_cast<std::int64_t>(result.count);
    return result;
  }

  core::IWriter& writer;
  std::int64_t count = 0;
};

// Decides from a file's relative name whether it goes into the pack.
using Accept = std::function<bool(const std::string& relative_name)>;

// Decides from a directory's relative name ("\img" below the root) whether
// the walk enters it.
using Enter = std::function<bool(const std::string& relative_name)>;

// One of the names of a file that has several (hard links): the file, the
// directory that holds this name, and the name in it.
struct FileName {
  core::FileId file;
  core::FileId directory;
  std::string name;
};

// Which files go into a pack, besides the rule that only regular files do.
struct Selection {
  // Per file, in walk order, for the files the other rules let through;
  // empty takes every file.
  Accept accept;
  // Per directory below the root, before anything in it is looked at; a
  // directory it refuses is not walked at all. Asked too for a link that
  // could not be followed, which may have led to a directory: one it
  // refuses is passed over. Empty enters every one.
  Enter enter;
  // Files that are never packed, whatever name or link leads to them (the
  // pack being written, the file it replaces); they are not offered to
  // `accept`.
  std::vector<core::FileId> never_pack;
  // Names that are never packed, whatever link leads to them, of files
  // that are packed under their other names (the name a pack replaces, of
  // a file with hard links elsewhere). Names compare as the file system
  // compares them. Not offered to `accept` either.
  std::vector<FileName> never_pack_names;
};

// The name a file reported by the walk of `root` gets inside the pack: the
// reported name with the root's text removed from its front. A root that
// ends in a separator (a volume root such as "\" or "C:\") keeps it in the
// names, so that every name begins with one. A name that does not begin
// with the root stays as it is.
std::string RelativeName(std::string_view reported, std::string_view root);

// The error Pack gives for a root that exists but is not a directory, links
// followed: "pack: ROOT is not a directory". A root whose status cannot be
// taken gives none here; the walk reports it.
core::Error CheckRoot(std::string_view root);

// Writes a pack of the tree at `root` to `w`: the frame, then one Deflate
// entry per regular file that `selection` takes, in walk order, then the
// trailer. ".DS_Store" files are never packed. Separators at the end of
// `root` are dropped (core::path::TrimTrailingSeparators), and every
// relative name begins with "\", whatever the root's spelling.
//
// With a `previous` pack (the one the new pack replaces), a file whose
// entry there has the same name, size and modification time (in whole
// seconds, as entries store it) may take that entry's compressed data
// instead of being compressed again: when the data decodes to exactly the
// file's content as read now, and a sample spread over the previous pack
// has shown its encoder to be this packer's (EncoderCheck, made on the
// workers beside the walk and settled before any data is taken), so that
// the pack comes out byte for byte as it would without a previous pack. Anything
// else about the previous pack only costs time: its damage, its absence or
// another encoder leaves the files to be compressed, and nothing is
// reported.
//
// The walk, `selection`, the records and the output happen on the calling
// thread, in walk order; the compression of entry data, the check of the
// previous pack's encoder and the comparison of files with previous
// entries run on `threads` worker threads
// (core::CompressionThreads() unless the caller says otherwise), or on the
// calling thread too when `threads` is one. The pack's bytes do not depend
// on the thread count.
//
// On failure returns the error: a root that is not a directory, an output
// write, a walk error, a file whose relative name holds a ":", which no
// unpack writes ("pack PATH: file name holds a colon and cannot be
// unpacked", before `selection.accept` sees it), or a source file that
// cannot be opened or read or that shrank while it was read (a file that
// grows is read to its new end).
// The trailer is then not written, so the output is never taken for a
// complete pack. An exception (std::bad_alloc, core::Fault, or
// std::system_error for a thread that cannot be started), raised here or
// on a worker thread, reaches the caller in the same state, once the
// workers have stopped.
core::Error Pack(std::string_view root, core::IWriter& w, const Selection& selection,
                 unsigned threads = core::CompressionThreads(), PreviousPack* previous = nullptr);

}  // namespace vorna::res::pack