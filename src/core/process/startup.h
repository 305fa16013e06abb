#pragma once

#include <string>
#include <string_view>

// The utility library's start-up step: record the working directory the
// process was started in, then move into the executable's directory unless
// that looks like a temporary location, or the working directory could not
// be recorded (it has been removed, say), so that there would be no way back.
namespace vorna::core {

// The working directory at start-up, as the OS reports it; empty when it
// could not be queried. Set once by RunStartup.
const std::string& start_dir();

// The directory part of the executable's path; empty when the path could
// not be queried. Set once by RunStartup.
const std::string& exe_dir();

// The directory part of `exe_path` by forward-slash rules only: everything
// before the last "/", lexically cleaned; "." when there is no "/".
std::string ExecutableDirectory(std::string_view exe_path);

// True when `dir` begins with "/temp/", "/tmp/" or "/private/".
bool IsTemporaryLocation(std::string_view dir);

// Runs the start-up step once; failures leave the values empty and are
// otherwise ignored.
void RunStartup();

}  // namespace vorna::core