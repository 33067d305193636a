#include "dictation/cleanup.h"

#include <array>
#include <cstdint>

#include "common/regex.h"
#include "common/utf.h"

namespace qm {

namespace {

// White space as the patterns count it: tab, line feed, form feed, carriage
// return, blank (PCRE2's \s would also take the vertical tab).
#define QM_VOZ_WS "[\\t\\n\\f\\r ]"

// Sound annotations whisper writes for noise: anything in square brackets, a
// parenthesised note about music, laughter, applause, silence or inaudible
// speech, music notes, anything between asterisks.
constexpr const char* kNoise =
    "(?i)\\[[^\\]]*\\]|\\([^)]*(música|music|risos|aplausos|silêncio|inaudível)[^)]*\\)|♪+|\\*[^*]*\\*";
// Credit lines of subtitled videos that whisper writes over silence; each
// takes the rest of its line. "amara.org" is the subtitle community whose
// credit ("Legendas pela comunidade Amara.org") the models learnt.
constexpr const char* kCredit =
    "(?i)(legendas? (pela|por) .*|amara\\.org|transcri(ção|cao) (por|automática).*|inscreva-se no canal.*"
    "|obrigad[oa] por assistir.*|subtitles by .*|thanks for watching.*|untertitel .*)";
constexpr const char* kSpace = QM_VOZ_WS "+";
constexpr const char* kPunctOnly = "^[\\t\\n\\f\\r \\p{P}\\p{S}]*$";

// Compiled once, at program start, and never destroyed: sessions of an older
// generation may still be cleaning text while the process ends.
const Regex& vozNoiseRe = *new Regex(kNoise, Regex::none, true);
const Regex& vozCreditRe = *new Regex(kCredit, Regex::none, true);
const Regex& vozSpaceRe = *new Regex(kSpace, Regex::none, true);
const Regex& vozPunctOnlyRe = *new Regex(kPunctOnly, Regex::none, true);

// Decodes the UTF-8 character starting at s[i] (a stray byte decodes to
// itself); n receives its length.
char32_t decodeAt(std::string_view s, size_t i, size_t& n) {
  auto c = static_cast<unsigned char>(s[i]);
  n = 1;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (extra == 0) return c;
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= s.size()) return c;
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (b & 0x3F);
  }
  n = static_cast<size_t>(extra) + 1;
  return cp;
}

// Unicode white space (the White_Space property).
bool isUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isDash(char32_t c) { return c == U'-' || c == U'\u2013' || c == U'\u2014' || c == U' '; }

// The text without the characters `drop` accepts at either end.
template <class Drop>
std::string_view trimChars(std::string_view s, Drop drop) {
  // From the front, one character at a time.
  size_t i = 0;
  while (i < s.size()) {
    size_t n = 0;
    if (!drop(decodeAt(s, i, n))) break;
    i += n;
  }
  s.remove_prefix(i);
  // From the back: find where the last character begins.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t n = 0;
    char32_t c = decodeAt(s, start, n);
    if (start + n != s.size()) {
      // A broken sequence at the end: its last byte stands alone.
      start = s.size() - 1;
      c = static_cast<unsigned char>(s[start]);
    }
    if (!drop(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

std::string vozLimpa(std::string_view text) {
  std::string s = vozNoiseRe.replace(text, " ");
  s = vozCreditRe.replace(s, " ");
  s = vozSpaceRe.replace(s, " ");
  std::string_view v = trimChars(s, isUnicodeSpace);
  v = trimChars(v, isDash);
  if (vozPunctOnlyRe.test(v)) return {};
  return std::string(v);
}

std::string vozIdioma(std::string_view code) {
  std::string c = asciiLower(trimChars(code, isUnicodeSpace));
  static constexpr std::array<std::string_view, 7> known{"de", "en", "es", "fr", "it", "pt", "ru"};
  if (c.size() >= 2) {
    std::string_view two = std::string_view(c).substr(0, 2);
    for (auto k : known)
      if (two == k) return std::string(k);
  }
  return "pt";
}

}  // namespace qm
