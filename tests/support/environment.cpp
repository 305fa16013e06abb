#include "support/environment.h"

#include <cstdlib>
#include <utility>

namespace vorna::test {
namespace {

// std::getenv reads the C library's copy of the environment; these change
// that same copy on each platform.
void Set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name,
                                                     const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
  Set(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { Set(name_, previous_); }

}  // namespace vorna::test
