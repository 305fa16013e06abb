#pragma once

#include <optional>
#include <string>

namespace vorna::test {

// Sets an environment variable of this process, or removes it, for the
// length of a scope; the earlier state comes back afterwards.
class ScopedEnvironmentVariable {
 public:
  // `value` nullopt removes the variable.
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace vorna::test
