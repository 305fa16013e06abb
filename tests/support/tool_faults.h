#pragma once

#include <string>

#include "support/environment.h"

namespace vorna::test {

// Makes the runs of the tool started while a value lives meet `faults`, a
// comma-separated list of what support/injected_faults.cpp injects, by
// preloading that library into them. The tool then runs as usual in every
// other way.
class InjectedFaults {
 public:
  // False where the tool cannot preload a library: Windows, and builds whose
  // tool is linked statically and runs through an emulator.
  static bool Available();

  explicit InjectedFaults(const std::string& faults);

 private:
  ScopedEnvironmentVariable preload_;
  ScopedEnvironmentVariable faults_;
  // An AddressSanitizer build checks that its runtime is the first library
  // loaded; the preloaded one comes before it, harmlessly.
  ScopedEnvironmentVariable sanitizer_;
};

}  // namespace vorna::test
