#include "res/pack/packer.h"

#include "core/buffered_writer.h"
#include "core/file_walk.h"
#include "core/little_endian.h"
#include "core/platform/os.h"
#include "core/sfile.h"
#include "res/pack/compression_pipeline.h"
#include "res/pack/frame.h"
#include "res/zip/zip_writer.h"

namespace res::pack {
namespace {

core::Error WriteAll(core::IWriter& w, core::ByteView bytes) { return w.Write(bytes).error; }

// The name a walked file gets inside the pack: its path with the root's text
// removed from the front.
std::string RelativeName(const std::string& reported, std::string_view root) {
  if (reported.size() >= root.size() && reported.starts_with(root)) {
    return reported.substr(root.size());
  }
  return reported;
}

bool IsPackable(const core::FileInfo& info) {
  return info.is_regular() && !info.name.empty() && info.name != ".DS_Store";
}

// Queues one file as an entry; its content is read here and compressed by
// the pipeline's workers. A file that cannot be opened or read ends the
// pack with its error.
core::Error AddFile(CompressionPipeline& pipeline, const std::string& path,
                    std::string relative_name, const core::FileInfo& info) {
  zip::ZipEntryHeader header{std::move(relative_name), info.modified,
                        core::os::UtcOffsetAt(info.modified.seconds)};
  core::Error add_error;
  const core::Error open_error = core::sfile(path).Read(
      [&](core::IReadSeeker& in) { add_error = pipeline.Add(std::move(header), in); });
  return open_error ? open_error : add_error;
}

}  // namespace

core::Error Pack(std::string_view root, core::IWriter& w, const Accept& accept,
                 unsigned threads) {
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
  const core::Error walk_error = core::file_walk(
      root, root,
      [&](const std::string& name, const core::FileInfo* info,
          const core::Error& error) -> core::Error {
        if (error) return error;
        if (info == nullptr || !IsPackable(*info)) return {};
        std::string relative_name = RelativeName(name, root);
        if (accept && !accept(relative_name)) return {};
        return AddFile(pipeline, name, std::move(relative_name), *info);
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

}  // namespace res::pack
