#pragma once

// What the calls that write, flush and name files did, in the order the
// program made them. The durable order tests link with the system calls
// that write, flush, name and close files wrapped (the linker's --wrap,
// see tests/res/pack/CMakeLists.txt), so that every such call of the
// program's own code passes through call_log_posix.cpp or
// call_log_win32.cpp, which tell call_log.cpp what it did.

#include <cstdint>

namespace vorna::test {

struct CallCounts {
  int named = 0;             // files given their name
  int named_unflushed = 0;   // of them, with data written since their last flush
  int file_flushes = 0;      // flushes of one file or directory
  int file_system_flushes = 0;  // flushes of a whole file system
  // A flush that makes names durable came after the last name was given:
  // of the directory or the file system (POSIX), of any file (Windows,
  // where the tests run on NTFS or what says it is).
  bool names_flushed_after = false;
};

// Counts from now on, on every thread; Stop gives the counts.
void StartCallLog();
CallCounts StopCallLog();

// What the wrappers tell, each call done and successful; a file is known
// by its descriptor or handle, from its opening to its closing.
namespace logged {
void Written(std::intptr_t file);
void Flushed(std::intptr_t file);  // the file's data and metadata
void FlushedAll();                 // every file's, the whole file system
void NamesFlushed();               // a flush that makes the names given durable
void Named(std::intptr_t file);
void Closed(std::intptr_t file);
}  // namespace logged

}  // namespace vorna::test
