#include "common/regex.h"

#include <pcre2.h>

#include <memory>

#include "common/log.h"

namespace qm {

namespace {

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

}  // namespace

Regex::Regex(const char* pattern, uint32_t options, bool unicode) {
  int err = 0;
  PCRE2_SIZE off = 0;
  if (unicode) options |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> cctx(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  if (cctx) pcre2_set_newline(cctx.get(), PCRE2_NEWLINE_LF);
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &err, &off,
                        cctx.get());
  if (!code_) {
    logln("regex: padrão não compilou na posição", off, "erro", err);
    return;
  }
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  // Subjects reach megabytes (notebook data files): a lazy group steps once
  // per byte, which the default match limit (ten million steps) would cut short.
  mctx_ = pcre2_match_context_create(nullptr);
  if (mctx_) {
    pcre2_set_match_limit(mctx_, 0xFFFFFFFFu);
    pcre2_set_depth_limit(mctx_, 0xFFFFFFFFu);
  }
}

Regex::~Regex() {
  if (mctx_) pcre2_match_context_free(mctx_);
  if (code_) pcre2_code_free(code_);
}

std::vector<std::pair<size_t, size_t>> Regex::match(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> out;
  if (!code_) return out;
  MatchData md(pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
  if (!md) return out;
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data() ? text.data() : "");
  int rc = pcre2_match(code_, subject, text.size(), 0, 0, md.get(), mctx_);
  if (rc <= 0) return out;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  for (int i = 0; i < rc; ++i) out.emplace_back(ov[2 * i], ov[2 * i + 1]);
  return out;
}

std::string Regex::replace(std::string_view text, std::string_view with) const {
  if (!code_) return std::string(text);
  MatchData md(pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
  if (!md) return std::string(text);
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data() ? text.data() : "");
  std::string out;
  size_t pos = 0;
  // Each match copies the text before it and the replacement; an empty match
  // moves one character on so the scan always ends.
  while (pos <= text.size()) {
    int rc = pcre2_match(code_, subject, text.size(), pos, 0, md.get(), mctx_);
    if (rc <= 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    size_t s = ov[0], e = ov[1];
    out.append(text.substr(pos, s - pos));
    out.append(with);
    if (e > s) {
      pos = e;
      continue;
    }
    if (s >= text.size()) {
      pos = text.size() + 1;
      break;
    }
    // Step over one whole UTF-8 character (or one stray byte).
    size_t n = 1;
    auto c = static_cast<unsigned char>(text[s]);
    if (c >= 0xC0) {
      while (s + n < text.size() && (static_cast<unsigned char>(text[s + n]) & 0xC0) == 0x80 && n < 4) ++n;
    }
    out.append(text.substr(s, n));
    pos = s + n;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace qm
