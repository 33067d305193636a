#pragma once
// Compiled PCRE2 patterns (8-bit), shared by every thread that matches them:
// each match brings its own match data. Line endings are LF only, so "."
// stops at a line feed and nowhere else.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;

namespace qm {

class Regex {
 public:
  // Compile options of PCRE2; unicode adds UTF mode (case folding of
  // non-ASCII letters, \p classes on characters) without UCP, so \s, \w and
  // \d stay ASCII. Subjects that are not valid UTF-8 still match: invalid
  // bytes match nothing and are kept as they are by replace().
  enum : uint32_t { none = 0 };
  Regex(const char* pattern, uint32_t options, bool unicode = false);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // False when the pattern did not compile (it then matches nothing).
  bool ok() const { return code_ != nullptr; }
  // Offsets of the groups (0..n) of the first match from the start of text
  // (leftmost); empty when none.
  std::vector<std::pair<size_t, size_t>> match(std::string_view text) const;
  bool test(std::string_view text) const { return !match(text).empty(); }
  // Every match replaced by the literal text `with`.
  std::string replace(std::string_view text, std::string_view with) const;

 private:
  pcre2_real_code_8* code_ = nullptr;
  pcre2_real_match_context_8* mctx_ = nullptr;
};

}  // namespace qm
