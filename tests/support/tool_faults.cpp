#include "support/tool_faults.h"

#include <cstdlib>

// The library to preload, where the build made one.
#ifndef VORNA_INJECTED_FAULTS
#define VORNA_INJECTED_FAULTS ""
#endif

namespace vorna::test {
namespace {

// Keeps options already set and appends its own after a colon: "detect_leaks=0" becomes
// "detect_leaks=0:verify_asan_link_order=0".
std::string SanitizerOptions() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string all = options == nullptr ? "" : std::string(options) + ":";
  return all + "verify_asan_link_order=0";
}

}  // namespace

bool InjectedFaults::Available() { return !std::string(VORNA_INJECTED_FAULTS).empty(); }

InjectedFaults::InjectedFaults(const std::string& faults)
    : preload_("LD_PRELOAD", VORNA_INJECTED_FAULTS),
      faults_("VORNA_TEST_FAULTS", faults),
      sanitizer_("ASAN_OPTIONS", SanitizerOptions()) {}

}  // namespace vorna::test
