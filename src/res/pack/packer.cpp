#include "res/pack/packer.h"

#include "core/buffered_writer.h"
#include "core/file_walk.h"
#include "core/iohelper.h"
#include "core/little_endian.h"
#include "core/platform/os.h"
#include "core/sfile.h"
#include "res/pack/frame.h"
#include "res/pack/zip_writer.h"

namespace res::pack {
namespace {

// Lends the open entry of a ZIP writer to stream helpers as a writer.
class EntryWriter final : public core::IWriter {
 public:
  explicit EntryWriter(ZipWriter& zip) : zip_(zip) {}
  core::IoResult Write(core::ByteView data) override {
    if (core::Error e = zip_.Write(data)) return {0, std::move(e)};
    return {data.size(), {}};
  }

 private:
  ZipWriter& zip_;
};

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

// Adds one file as an entry and streams its content through the compressor.
core::Error AddFile(ZipWriter& zip, const std::string& path, std::string relative_name,
                    const core::FileInfo& info) {
  auto [status, add_error] = zip.AddEntry(
      {std::move(relative_name), info.modified, core::os::UtcOffsetAt(info.modified.seconds)});
  if (add_error) return add_error;
  // A name too long for the format cannot be stored; the file is left out.
  if (status == AddStatus::name_too_long) return {};

  EntryWriter entry(zip);
  core::Error copy_error;
  core::Error open_error = core::sfile(path).Read(
      [&](core::IReadSeeker& in) { copy_error = core::iohelper::Copy(entry, in).error; });
  return open_error ? open_error : copy_error;
}

}  // namespace

core::Error Pack(std::string_view root, core::IWriter& w, const Accept& accept) {
  core::BufferedWriter out(w);
  if (core::Error e = WriteAll(out, {reinterpret_cast<const std::uint8_t*>(pack_magic.data()),
                                     pack_magic.size()})) {
    return e;
  }
  core::le::Builder version;
  version.I64(core::os::Now().seconds);
  if (core::Error e = WriteAll(out, version.view())) return e;

  zip_observer observer(out);
  ZipWriter zip(observer);
  const core::Error walk_error = core::file_walk(
      root, root,
      [&](const std::string& name, const core::FileInfo* info,
          const core::Error& error) -> core::Error {
        if (error) return error;
        if (info == nullptr || !IsPackable(*info)) return {};
        std::string relative_name = RelativeName(name, root);
        if (accept && !accept(relative_name)) return {};
        return AddFile(zip, name, std::move(relative_name), *info);
      });
  const core::Error finish_error = zip.Finish();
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
