#pragma once

// What the names of a pack's entries say, before any entry is read, about
// the directories that preparing each one reaches below the destination:
// for threads that prepare entries ahead of their turn, which must touch
// the destination as preparing them one after another would.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

class ReachOrder {
 public:
  static constexpr std::size_t kNone = SIZE_MAX;

  // Entry `index` of an archive, for every index below its count.
  using EntryAt = std::function<zip::ZipEntry(std::size_t index)>;

  ReachOrder(std::size_t count, const EntryAt& entry_at);

  // Whether preparing entry `index` reaches a directory below the
  // destination, making what is missing: false for an entry skipped for
  // its name and for a directory entry that claims content, which leave no
  // directory whatever their data.
  bool Reaches(std::size_t index) const { return reaches_[index]; }

  // The first entry that reaches, and so makes the destination when it is
  // missing; the count of entries when none does.
  std::size_t first_reaching() const { return first_reaching_; }

  // The last entry before `index` that is to leave a file where entry
  // `index` may have to make a directory: at the directory it reaches or
  // at one above it. kNone when there is none. Making that directory before
  // the file has its name would make the file fail where, one entry after
  // another, the directory would fail. Names are compared in a form that
  // the file system may take for one name (ElementForm): two names that a
  // system holds apart may share it, which only makes an entry wait.
  std::size_t FileInTheWay(std::size_t index) const { return file_in_the_way_[index]; }

  // The form in which an element of a name is compared: ASCII letters in
  // lower case, and each run of other bytes as one mark. Windows compares
  // names without regard to letter case, in ASCII and beyond, and some
  // POSIX file systems do too.
  static std::string ElementForm(std::string_view element);

 private:
  std::vector<bool> reaches_;
  std::vector<std::size_t> file_in_the_way_;
  std::size_t first_reaching_;
};

}  // namespace vorna::res::pack
