#pragma once

#include <string>
#include <string_view>

// Lexical path helpers. "\" is the only separator; a leading drive ("C:") or
// UNC share ("\\server\share") is kept as the path's volume.
namespace vorna::core::path {

inline constexpr char separator = '\\';

// Length of the volume name at the front of `p` ("C:" or "\\server\share"),
// 0 when there is none.
std::size_t VolumeLength(std::string_view p);

// The shortest lexically equal path: doubled separators collapsed, "."
// elements removed, ".." resolved against preceding names, no trailing
// separator except for a root. The empty path cleans to ".".
std::string Clean(std::string_view p);

// Clean with "/" as the only separator and no volume names.
std::string CleanSlashed(std::string_view p);

// `p` without the separators at its end, except one that is the path's
// root: a path of separators only keeps its first, a drive root ("C:\")
// keeps its separator. "/", which Windows takes as a separator too, counts
// as one here. So "res\\", "res/" and "res" all give "res".
std::string_view TrimTrailingSeparators(std::string_view p);

// The last element of `p`, trailing separators removed; "." for an empty
// path and "\" for a path of separators only.
std::string Base(std::string_view p);

// The directory that holds the last element of `p`: everything before its
// last "\", which a root keeps ("\a" gives "\", "C:\a" gives "C:\"); for a
// path without one, the drive of "C:a", or else ".".
std::string Directory(std::string_view p);

// Length of the fixed names TemporarySibling gives.
inline constexpr std::size_t kTemporaryNameLength = 23;

// A path for a temporary file that is to become `p`: in the same directory
// (everything up to the last "\" or "/", or the drive of "C:name"), with a
// fresh name of kTemporaryNameLength bytes, ".vorna-" and 16 hex digits.
// Consecutive calls give different names; fresh ones are random.
std::string TemporarySibling(std::string_view p);

}  // namespace vorna::core::path