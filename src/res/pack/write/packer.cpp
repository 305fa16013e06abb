#include "res/pack/write/packer.h"

#include <algorithm>
#include <optional>

#include "core/fs/file_walk.h"
#include "core/io/buffered_writer.h"
#include "core/io/little_endian.h"
#include "core/platform/os.h"
#include "core/platform/path.h"
#include "res/pack/write/compression_pipeline.h"
#include "res/pack/format/frame.h"
#include "core/fs/source_file.h"
#include "res/zip/zip_writer.h"

namespace vorna::res::pack {
namespace {

core::Error WriteAll(core::IWriter& w, core::ByteView bytes) { return w.Write(bytes).error; }

bool IsPackable(const core::FileInfo& info) {
  return info.is_regular() && !info.name.empty() && info.name != ".DS_Store";
}

// True for a directory, and for a link the walk could not follow, which may
// have led to one.
bool MayBeDirectory(const core::FileInfo* info, const core::Error& error) {
  if (info == nullptr) return false;
  return info->is_directory() || (error && info->type == core::FileType::symlink);
}

// True when `path`, whose file is `file`, is the name `name` stands for:
// the same name in the same directory.
bool IsThatName(const std::string& path, const core::FileId& file, const FileName& name) {
  if (file != name.file || !core::os::SameFileName(core::path::Base(path), name.name)) {
    return false;
  }
  auto [directory, error] = core::os::Identity(core::path::Directory(path));
  return !error && directory == name.directory;
}

// True when the file at `path` is one of `never_pack`, or `path` one of
// `never_pack_names`. The walk gives the identity with the status; only
// where it did not is the file asked.
bool IsNeverPacked(const std::string& path, const core::FileInfo& info,
                   const Selection& selection) {
  if (selection.never_pack.empty() && selection.never_pack_names.empty()) return false;
  std::optional<core::FileId> id = info.id;
  if (!id) {
    auto [found, error] = core::os::Identity(path);
    if (!error) id = found;
  }
  if (!id) return false;
  const auto& files = selection.never_pack;
  const auto& names = selection.never_pack_names;
  return std::find(files.begin(), files.end(), *id) != files.end() ||
         std::any_of(names.begin(), names.end(),
                     [&](const FileName& name) { return IsThatName(path, *id, name); });
}

// Refuses a file whose name in the pack every unpack would skip: one that
// holds a ":", which names a drive or a stream to Windows. Of the other
// names an unpack skips on every system, none comes out of a walk: it joins
// the names directories list, which hold no NUL byte and are never empty,
// "." or "..", and a name too long to unpack here is too long to walk. The
// names only Windows refuses (CON, a trailing dot) stay packable: other
// systems unpack them.
core::Error CheckUnpackable(const std::string& path, std::string_view relative_name) {
  if (relative_name.find(':') == std::string_view::npos) return {};
  return core::ERR("pack " + path + ": file name holds a colon and cannot be unpacked");
}

// Queues one file as an entry; its content is read here and compressed by
// the pipeline's workers. A file that cannot be opened or read, or that
// shrinks while it is read, ends the pack with its error: its entry would
// hold neither its old content nor its new one.
core::Error AddFile(CompressionPipeline& pipeline, const std::string& path,
                    zip::ZipEntryHeader header) {
  auto [content, error] = core::SourceFile::Open(path);
  if (error) return error;
  return pipeline.Add(std::move(header), content);
}

}  // namespace

std::string RelativeName(std::string_view reported, std::string_view root) {
  if (root.ends_with(core::path::separator)) root.remove_suffix(1);
  if (reported.starts_with(root)) reported.remove_prefix(root.size());
  return std::string(reported);
}

core::Error CheckRoot(std::string_view root) {
  auto [info, error] = core::os::Stat(core::path::TrimTrailingSeparators(root));
  if (error || info.is_directory()) return {};
  return core::Error("pack: " + std::string(root) + " is not a directory");
}

core::Error Pack(std::string_view root, core::IWriter& w, const Selection& selection,
                 unsigned threads, PreviousPack* previous) {
  if (core::Error e = CheckRoot(root)) return e;
  const std::string walk_root(core::path::TrimTrailingSeparators(root));

  core::BufferedWriter out(w);
  if (core::Error e = WriteAll(out, {reinterpret_cast<const std::uint8_t*>(pack_magic.data()),
                                     pack_magic.size()})) {
    return e;
  }
  core::le::Builder version;
  version.I64(core::os::Now().seconds);
  if (core::Error e = WriteAll(out, version.view())) return e;

  zip_observer observer(out);
  zip::ZipWriter body(observer);
  CompressionPipeline pipeline(body, threads);
  // The previous pack's encoder is checked on the workers, beside the walk;
  // whether data is taken from it never depends on their timing.
  if (previous && previous->is_open()) pipeline.UsePrevious(*previous, walk_root, selection.enter);
  const core::Error walk_error = core::file_walk(
      walk_root, walk_root,
      [&](const std::string& name, const core::FileInfo* info,
          const core::Error& error) -> core::Error {
        // Decided before the error is looked at: a directory left out may
        // well be one that cannot be read, or a link to one that cannot be
        // followed.
        if (MayBeDirectory(info, error) && selection.enter && name != walk_root &&
            !selection.enter(RelativeName(name, walk_root))) {
          return info->is_directory() ? core::SkipDir() : core::Error();
        }
        if (error) return error;
        if (info == nullptr || !IsPackable(*info)) return {};
        if (IsNeverPacked(name, *info, selection)) return {};
        std::string relative_name = RelativeName(name, walk_root);
        if (core::Error e = CheckUnpackable(name, relative_name)) return e;
        if (selection.accept && !selection.accept(relative_name)) return {};
        std::optional<PreviousEntry> candidate;
        if (pipeline.MayReuse()) {
          candidate = previous->Find(relative_name, info->size, info->modified);
        }
        zip::ZipEntryHeader header{std::move(relative_name), info->modified,
                                   core::os::UtcOffsetAt(info->modified.seconds)};
        if (candidate) return pipeline.AddReused(std::move(header), name, *candidate);
        return AddFile(pipeline, name, std::move(header));
      });
  const core::Error finish_error = pipeline.Finish();
  if (walk_error) return walk_error;
  // A body the sink did not fully take is no pack: report it rather than
  // seal it with a trailer.
  if (finish_error) return finish_error;

  core::le::Builder trailer;
  trailer.I64(observer.count);
  if (core::Error e = WriteAll(out, trailer.view())) return e;
  return out.Flush();
}

}  // namespace vorna::res::pack