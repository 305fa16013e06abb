#include "core/platform/command_line.h"

namespace vorna::core {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;

    std::string argument;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t run = 0;
        while (i < n && line[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < n && line[i] == '"') {
          argument.append(run / 2, '\\');
          // Three backslashes give one and a literal quote; after two, the quote stays unread and
          // the next pass toggles quoting.
          if (run % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(run, '\\');
        }
      } else if (c == '"') {
        // Skips the first quote of the pair; the toggle below consumes the second.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          argument += '"';
          ++i;
        }
        quoted = !quoted;
        ++i;
      } else if (!quoted && IsBlank(c)) {
        break;
      } else {
        argument += c;
        ++i;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace vorna::core