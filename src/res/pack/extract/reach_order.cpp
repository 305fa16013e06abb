#include "res/pack/extract/reach_order.h"

#include <algorithm>
#include <cstdint>

#include "core/fs/destination_tree.h"
#include "res/pack/extract/entry_destination.h"

namespace vorna::res::pack {
namespace {

// Hands `emit` each byte of `element` in the form it is compared in:
// ASCII letters in lower case, each run of other bytes as one 0x80.
template <typename Emit>
void EmitForm(std::string_view element, Emit emit) {
  bool in_mark = false;
  for (const char c : element) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      if (!in_mark) emit(0x80u);
      in_mark = true;
      continue;
    }
    in_mark = false;
    emit(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : unsigned{byte});
  }
}

// A path below the destination in the form its elements are compared in
// (ElementForm), as a 64-bit hash grown one element at a time: no string
// is kept for it. Paths of one form always hash alike; two forms that
// happen to hash alike only make an entry wait for nothing, never let a
// clash through.
class PathForm {
 public:
  void Add(std::string_view element) {
    EmitForm(element, [this](unsigned byte) { Step(byte); });
    Step('\\');  // never part of an element
  }

  std::uint64_t hash() const { return hash_; }

 private:
  // FNV-1a, 64 bits.
  void Step(unsigned byte) { hash_ = (hash_ ^ byte) * 0x100000001b3u; }

  std::uint64_t hash_ = 0xcbf29ce484222325u;
};

// What an entry's name says it reaches below the destination.
struct Reach {
  bool reaches = false;
  bool directory = false;          // a directory entry: it reaches its own path
  std::string path;                // the directory reached, normalised
  std::string_view file;           // a file entry's last element
};

Reach ReachOf(const zip::ZipEntry& entry) {
  const std::string_view name = entry.name;
  Reach reach;
  if (ReasonToSkip(name)) return reach;
  reach.directory = IsDirectoryName(name);
  // Its content is read before its directory is reached: one that holds
  // data is skipped or fails, and reaches nothing.
  if (reach.directory && entry.uncompressed_size > 0) return reach;
  const std::size_t cut = name.find_last_of("\\/");
  const std::string_view parent =
      cut == std::string_view::npos ? std::string_view() : name.substr(0, cut);
  reach.reaches = true;
  reach.path = core::DestinationTree::Normalize(reach.directory ? name : parent);
  if (!reach.directory) reach.file = name.substr(cut == std::string_view::npos ? 0 : cut + 1);
  return reach;
}

// Calls `visit` with the form of each directory on the way to `path`, the
// destination's own excluded, outermost first; returns the form of `path`.
template <typename Visit>
PathForm ForEachDirectory(std::string_view path, Visit visit) {
  PathForm form;
  while (!path.empty()) {
    const std::size_t cut = std::min(path.find('\\'), path.size());
    form.Add(path.substr(0, cut));
    visit(form.hash());
    path.remove_prefix(std::min(cut + 1, path.size()));
  }
  return form;
}

}  // namespace

std::string ReachOrder::ElementForm(std::string_view element) {
  std::string form;
  form.reserve(element.size());
  EmitForm(element, [&form](unsigned byte) { form += static_cast<char>(byte); });
  return form;
}

// Two passes over the names, keeping a few bytes per directory and none per
// file: the first gathers the forms of every directory that some entry
// reaches; the second walks the entries in order and remembers, for each
// of those directories, the last file that was to stand at its path. A file
// whose path no entry reaches as a directory can stand in nobody's way.
ReachOrder::ReachOrder(std::size_t count, const EntryAt& entry_at)
    : reaches_(count, false), file_in_the_way_(count, kNone), first_reaching_(count) {
  std::vector<std::uint64_t> directories;
  for (std::size_t index = 0; index < count; ++index) {
    const Reach reach = ReachOf(entry_at(index));
    if (!reach.reaches) continue;
    ForEachDirectory(reach.path, [&](std::uint64_t form) {
      // Entries of one directory come together: most repeats end here.
      if (directories.empty() || directories.back() != form) directories.push_back(form);
    });
  }
  std::sort(directories.begin(), directories.end());
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  directories.shrink_to_fit();
  const auto position = [&directories](std::uint64_t form) {
    const auto at = std::lower_bound(directories.begin(), directories.end(), form);
    return at != directories.end() && *at == form ? static_cast<std::size_t>(at - directories.begin())
                                                  : kNone;
  };

  std::vector<std::size_t> last_file(directories.size(), kNone);
  for (std::size_t index = 0; index < count; ++index) {
    const Reach reach = ReachOf(entry_at(index));
    if (!reach.reaches) continue;
    std::size_t in_the_way = kNone;
    PathForm form = ForEachDirectory(reach.path, [&](std::uint64_t directory) {
      const std::size_t file = last_file[position(directory)];
      if (file != kNone) in_the_way = in_the_way == kNone ? file : std::max(in_the_way, file);
    });
    if (!reach.directory) {
      form.Add(reach.file);
      if (const std::size_t at = position(form.hash()); at != kNone) last_file[at] = index;
    }
    reaches_[index] = true;
    file_in_the_way_[index] = in_the_way;
    first_reaching_ = std::min(first_reaching_, index);
  }
}

}  // namespace vorna::res::pack
