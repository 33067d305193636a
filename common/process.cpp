// Command lines as the Windows reader takes them back. The rules only look
// at blanks, tabs, quotes and backslashes, all ASCII, so quoting UTF-8 and
// widening afterwards gives the same line as quoting UTF-16.
#include "common/process.h"

namespace qm {

std::string quoteArg(std::string_view a) {
  if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(a);
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes double only before a quote (the argument's own or the
    // closing one); elsewhere they stand as they are.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string commandLine(const std::string& exe, const std::vector<std::string>& args) {
  // The program's own name is read up to the closing quote, without escapes;
  // a path never holds a quote.
  std::string line = exe.find_first_of(" \t") == std::string::npos && !exe.empty() ? exe : "\"" + exe + "\"";
  for (const auto& a : args) line += " " + quoteArg(a);
  return line;
}

}  // namespace qm
