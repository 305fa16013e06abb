#include "core/fs/file_walk.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/platform/os.h"

namespace vorna::core {
namespace {

constexpr std::string_view kUnrepresentable =
    "file name holds a backslash and cannot be represented";

// `base` and a name below it, with exactly one "\" between them.
std::string Join(std::string_view base, std::string_view name) {
  std::string joined(base);
  if (!joined.empty() && joined.back() != '\\') joined += '\\';
  joined += name;
  return joined;
}

// One name of a directory listing; a name the OS layer could not represent
// is reported as an error at its sorted place.
struct Entry {
  std::string name;
  bool representable = true;
  std::optional<FileId> id;  // where the listing gave it
};

std::vector<Entry> SortedEntries(const std::string& directory, os::DirectoryListing listing) {
  std::vector<Entry> entries;
  entries.reserve(listing.names.size() + listing.unrepresentable.size());
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    std::optional<FileId> id;
    if (i < listing.ids.size()) id = listing.ids[i];
    entries.push_back({std::move(listing.names[i]), true, id});
  }
  // The OS layer gives these as the directory path, "\" and the name.
  for (const std::string& full : listing.unrepresentable) {
    entries.push_back({full.substr(std::min(full.size(), directory.size() + 1)), false, {}});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// The status of a listed entry, not following links; a name the OS layer
// could not represent fails as its lstat would.
Result<FileInfo> EntryStatus(const std::string& path, const Entry& entry) {
  if (!entry.representable) return {{}, Error::Os("lstat", path, kUnrepresentable)};
  return os::Lstat(path);
}

// Walks one tree and every linked tree below it. Paths walked on disk and
// the names reported run side by side: `path` is what the OS is asked about,
// `name` is what the visitor sees. Both grow by the same names, so a root
// that is not in clean form keeps its text at the front of every name.
class Walker {
 public:
  explicit Walker(const Visitor& visit) : visit_(visit) {}

  // The walk of `root` reported under `prefix`; a skip-directory result at
  // the top counts as success.
  Error Walk(const std::string& root, const std::string& prefix) {
    auto [info, error] = os::Lstat(root);
    Error result;
    if (error) {
      result = visit_(prefix, nullptr, error);
    } else if (info.type == FileType::symlink) {
      // A root that is a link stands for its target, which must exist.
      auto [target, target_error] = os::Stat(root);
      result = target_error ? visit_(prefix, nullptr, target_error)
                            : VisitLink(root, prefix, info, target);
    } else {
      result = VisitEntry(root, prefix, info);
    }
    return IsSkipDir(result) ? Error() : result;
  }

 private:
  // Marks a directory as being walked for as long as its contents are.
  class Active {
   public:
    Active(std::vector<FileId>& stack, std::optional<FileId> id) : stack_(stack), pushed_(id) {
      if (pushed_) stack_.push_back(*id);
    }
    ~Active() {
      if (pushed_) stack_.pop_back();
    }
    Active(const Active&) = delete;
    Active& operator=(const Active&) = delete;

   private:
    std::vector<FileId>& stack_;
    bool pushed_;
  };

  Error VisitEntry(const std::string& path, const std::string& name, const FileInfo& info) {
    if (info.type == FileType::symlink) return VisitLinkBelowRoot(path, name, info);
    if (!info.is_directory()) return visit_(name, &info, {});
    return VisitDirectory(path, name, info);
  }

  // A link whose target does not exist is reported like a link to a file.
  // One that cannot be followed for another reason is reported with its
  // own status and the error, which names the link.
  Error VisitLinkBelowRoot(const std::string& path, const std::string& name,
                           const FileInfo& link) {
    auto [target, error] = os::StatIfExists(path);
    if (error) return visit_(name, &link, error);
    if (!target) return visit_(name, &link, {});
    return VisitLink(path, name, link, *target);
  }

  // A link to a directory walks the target through the link's own path, so
  // that every path below it, and every error met there, names the link;
  // skipping it skips only the target. Anything else, a link to a directory
  // already being walked included, is reported once with the link's own
  // status.
  Error VisitLink(const std::string& path, const std::string& name, const FileInfo& link,
                  const FileInfo& target) {
    if (!target.is_directory() || IsBeingWalked(path)) return visit_(name, &link, {});
    Error result = VisitDirectory(path, name, target);
    return IsSkipDir(result) ? Error() : result;
  }

  Error VisitDirectory(const std::string& path, const std::string& name, const FileInfo& info) {
    auto [listing, read_error] = os::ReadDirectory(path);
    Error result = visit_(name, &info, read_error);
    if (read_error || result) return result;

    Active active(active_, IdentityOf(path));
    for (const Entry& entry : SortedEntries(path, std::move(listing))) {
      const std::string child_path = Join(path, entry.name);
      const std::string child_name = Join(name, entry.name);
      auto [child, error] = EntryStatus(child_path, entry);
      if (error) {
        Error verdict = visit_(child_name, nullptr, error);
        if (verdict && !IsSkipDir(verdict)) return verdict;
        continue;
      }
      if (!child.id) child.id = entry.id;
      Error verdict = VisitEntry(child_path, child_name, child);
      // Skipping a directory only skips it; skipping at any other entry
      // ends the listing of this directory.
      if (verdict && !(child.is_directory() && IsSkipDir(verdict))) return verdict;
    }
    return {};
  }

  static std::optional<FileId> IdentityOf(const std::string& path) {
    auto [id, error] = os::Identity(path);
    if (error) return std::nullopt;
    return id;
  }

  bool IsBeingWalked(const std::string& path) const {
    const std::optional<FileId> id = IdentityOf(path);
    return id && std::find(active_.begin(), active_.end(), *id) != active_.end();
  }

  const Visitor& visit_;
  std::vector<FileId> active_;  // directories whose contents are being walked
};

}  // namespace

// What SkipDir() carries, so that no visitor's own error is taken for it.
constexpr ErrorTag kSkipDir{};

const Error& SkipDir() {
  static const Error skip(kSkipDir, "skip this directory", Error::Kind::other, ErrorCode::other);
  return skip;
}

bool IsSkipDir(const Error& error) { return error.is(kSkipDir); }

Error file_walk(std::string_view root, std::string_view prefix, const Visitor& visit) {
  return Walker(visit).Walk(std::string(root), std::string(prefix));
}

}  // namespace vorna::core