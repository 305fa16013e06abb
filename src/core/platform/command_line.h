#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorna::core {

// Splits a whole Windows command line, program name included, into its
// arguments:
// - spaces and tabs outside double quotes separate arguments;
// - 2n backslashes before a double quote give n backslashes, and the quote
//   opens or closes quoting; 2n+1 give n backslashes and a literal quote;
// - other backslashes are literal;
// - inside quotes, two quotes in a row give one literal quote and end the
//   quoted part;
// - a pair of quotes alone is an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace vorna::core