/*
 * Remembers a file's parent only after core::mkdir succeeds, so a failed attempt is made again for
 * the next file in that directory.
 */
#include "core/directory_cache.h"

#include "core/sfile.h"

namespace core {

Error DirectoryCache::MakeParentOf(std::string_view path) {
  const std::size_t last = path.rfind('\\');
  if (last == std::string_view::npos || last == 0) return {};  // mkdir makes none either
  std::string parent(path.substr(0, last));
  if (known_.contains(parent)) return {};
  if (Error e = mkdir(path)) return e;
  known_.insert(std::move(parent));
  return {};
}

}  // namespace core
