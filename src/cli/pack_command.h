#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"

namespace vorna::cli {

// The first argument of the pack command, split at every ":".
struct SourceSpec {
  std::string root;
  // Normalised to "\dir\", "/" taken as "\"; empty ones kept.
  std::vector<std::string> exclusions;
};

// Splits `argument` into the source root and the exclusions. The first
// `drive_length` bytes (a drive such as "D:" on Windows) belong to the root
// and are never split.
SourceSpec ParseSource(std::string_view argument, std::size_t drive_length);

// True when `relative_name` lies below one of the (non-empty) exclusions,
// names compared as the file system compares them: without regard to
// letter case on Windows.
bool IsExcluded(std::string_view relative_name, const std::vector<std::string>& exclusions);

// vorna-pack source-dir[:exclude-dir1][:exclude-dir2] dest-file [quiet]
void exec_pack(const Arguments& args);

}  // namespace vorna::cli