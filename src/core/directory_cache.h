#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/error.h"

namespace core {

// Makes the parent directories of many files, as core::mkdir does, and
// remembers each directory it made or found, so that a run that writes
// many files into one directory looks for it once, not once per file. A
// directory removed behind its back after that is not made again: writing
// into it then fails.
class DirectoryCache {
 public:
  // Creates every missing directory above the file `path` (see core::mkdir),
  // unless this cache has made or found that directory before.
  Error MakeParentOf(std::string_view path);

 private:
  std::unordered_set<std::string> known_;
};

}  // namespace core
