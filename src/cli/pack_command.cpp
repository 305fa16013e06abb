#include "cli/pack_command.h"

#include <algorithm>
#include <cstdint>

#include "cli/console.h"
#include "cli/pack_destination.h"
#include "core/fs/sfile.h"
#include "core/platform/os.h"
#include "core/text/str.h"
#include "core/threads/thread_counts.h"
#include "res/pack/write/packer.h"

namespace vorna::cli {
namespace {

// "/" is a separator too, as Windows takes it in paths (on POSIX the
// command line has turned it into "\" already).
std::string NormaliseExclusion(std::string part) {
  if (part.empty()) return part;
  std::replace(part.begin(), part.end(), '/', '\\');
  if (part.front() != '\\') part.insert(part.begin(), '\\');
  if (part.back() != '\\') part.push_back('\\');
  return part;
}

// Whether `name` begins with `directory`, a path that ends in "\": element
// by element, each compared as the file system compares names.
bool BeginsWithDirectory(std::string_view name, std::string_view directory) {
  while (!directory.empty()) {
    const std::size_t directory_end = directory.find('\\');
    const std::size_t name_end = name.find('\\');
    if (directory_end == std::string_view::npos || name_end == std::string_view::npos ||
        !core::os::SameFileName(name.substr(0, name_end), directory.substr(0, directory_end))) {
      return false;
    }
    name.remove_prefix(name_end + 1);
    directory.remove_prefix(directory_end + 1);
  }
  return true;
}

bool IsQuiet(const Arguments& args) { return args.size() > 3 && args[3] == "quiet"; }

// Packs as res::pack::Pack does, with an exception it throws turned into the
// error "pack failed": a failed allocation, a thread that cannot be
// started, or either carried from a worker thread. The new pack is then
// dropped like any that failed.
core::Error PackOrFail(const std::string& root, core::IWriter& out,
                       const res::pack::Selection& selection, res::pack::PreviousPack& previous) {
  try {
    return res::pack::Pack(root, out, selection, core::CompressionThreads(), &previous);
  } catch (...) {
    return core::ERR("pack failed");
  }
}

}  // namespace

SourceSpec ParseSource(std::string_view argument, std::size_t drive_length) {
  SourceSpec parsed;
  const std::string_view drive = argument.substr(0, drive_length);
  std::string_view rest = argument.substr(drive.size());
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t colon = rest.find(':');
    parts.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  parsed.root = std::string(drive) + parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    parsed.exclusions.push_back(NormaliseExclusion(std::move(parts[i])));
  }
  return parsed;
}

bool IsExcluded(std::string_view relative_name, const std::vector<std::string>& exclusions) {
  for (const std::string& exclusion : exclusions) {
    if (!exclusion.empty() && BeginsWithDirectory(relative_name, exclusion)) return true;
  }
  return false;
}

void exec_pack(const Arguments& args) {
  const std::string& source = args[1];
  const std::string& destination = args[2];
  const SourceSpec parsed = ParseSource(source, core::os::SourceDriveLength(source));
  if (parsed.root.empty()) {
    PrintLine("pack: no source directory given; nothing was written");
    return;
  }
  if (const core::Error not_a_directory = res::pack::CheckRoot(parsed.root)) {
    PrintLine(not_a_directory.message() + "; nothing was written");
    return;
  }
  if (const core::Error refused = CheckDestination(destination)) {
    PrintLine(refused.message());
    return;
  }
  const bool verbose = !IsQuiet(args);

  std::int64_t packed = 0;
  res::pack::Selection selection;
  selection.accept = [&](const std::string& relative_name) {
    if (IsExcluded(relative_name, parsed.exclusions)) return false;
    if (verbose) PrintLine(relative_name);
    ++packed;
    return true;
  };
  // A directory is entered unless everything below it is excluded.
  selection.enter = [&](const std::string& relative_name) {
    return !IsExcluded(relative_name + '\\', parsed.exclusions);
  };
  // The pack never goes into itself: neither the file this run replaces
  // nor, below, the temporary file it writes.
  LeaveOutReplacedFile(destination, selection);

  // An earlier pack at the destination lends the compressed data of the
  // files that did not change. It is opened before the new pack is begun
  // and closed before the new pack takes its place, which some systems
  // refuse while the file is open.
  res::pack::PreviousPack previous = res::pack::PreviousPack::Open(destination);

  // The pack is written beside the destination and takes its place only
  // once complete, so a failed run never destroys an earlier pack.
  core::Error pack_error;
  const core::Error write_error =
      core::sfile(destination).Replace([&](core::os::File& out) {
        auto [writing, identity_error] = out.Identity();
        pack_error = identity_error;
        if (!pack_error) {
          selection.never_pack.push_back(writing);
          pack_error = PackOrFail(parsed.root, out, selection, previous);
        }
        previous.Close();
        return pack_error;
      });
  if (pack_error) {
    PrintLine(pack_error.message());
    return;
  }
  if (write_error) {
    PrintLine(write_error.message());
    return;
  }
  PrintLine(destination + " created successfully");
  PrintLine(std::to_string(packed) + " file(s) packed into " +
            core::Str.Storage(core::sfile(destination).Size()));
}

}  // namespace vorna::cli