/*
 * Decides which links and addresses may be fetched, and what name the fetched file gets. Addresses
 * are raw bytes in network order, 4 for IPv4 and 16 for IPv6: parseIP makes them from text and
 * publicIP judges them. fetchURLAllowed can judge only an address written in the link itself; a
 * host name passes it, and its resolved addresses must go through publicIP when the connection is
 * made. fetchFileName takes the name from the answer's header, or else from the final address, and
 * reduces either to a bare file name. No function keeps state between calls.
 */
#include "server/fetchpolicy.h"

#include <curl/curl.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "common/utf.h"

namespace qm {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Plain char may be signed: without the cast a byte of 192 could read as -64 and miss every range
// test below.
unsigned char b(std::string_view a, size_t i) { return static_cast<unsigned char>(a[i]); }

// IPv4: refused are the ranges of the special-purpose registry that are not
// globally reachable, and multicast.
bool publicV4(std::string_view a) {
  // Reads four bytes unchecked; publicIP passes exactly four.
  unsigned char x = b(a, 0), y = b(a, 1), z = b(a, 2), w = b(a, 3);
  if (x == 127 || x == 10 || x == 0) return false;            // loopback, private, "this network"
  // The mask keeps the upper four bits, so y from 16 to 31 matches: 20 & 0xF0 is 16 and is
  // refused, 32 & 0xF0 is 32 and goes on.
  if (x == 172 && (y & 0xF0) == 16) return false;              // private
  if (x == 192 && y == 168) return false;                      // private
  if (x == 169 && y == 254) return false;                      // link-local
  if ((x & 0xF0) == 224) return false;                         // multicast (link-local multicast included)
  if ((x & 0xF0) == 240) return false;                         // reserved, limited broadcast included
  if (x == 100 && y >= 64 && y <= 127) return false;           // shared address space
  // This line answers for the whole of 192.0.0.x, so only .9 and .10 pass.
  if (x == 192 && y == 0 && z == 0) return w == 9 || w == 10;  // protocol assignments; two anycast services
  if (x == 192 && y == 0 && z == 2) return false;              // documentation
  if (x == 198 && (y & 0xFE) == 18) return false;              // benchmarking
  if (x == 198 && y == 51 && z == 100) return false;           // documentation
  if (x == 203 && y == 0 && z == 113) return false;            // documentation
  return true;
}

// The address must be at least as long as the prefix; the length is not checked here. The callers
// hold 16 bytes.
bool prefixIs(std::string_view a, std::initializer_list<unsigned char> bytes) {
  size_t i = 0;
  for (unsigned char v : bytes)
    if (b(a, i++) != v) return false;
  return true;
}

// The IPv4 address an IPv6 form carries, judged by the IPv4 rules wherever it
// is: nothing else about such an address tells where it leads.
std::optional<std::string_view> embeddedV4(std::string_view a) {
  // ::a.b.c.d (compatible, :: and ::1 included), ::ffff:a.b.c.d (mapped),
  // ::ffff:0:a.b.c.d (translated), 64:ff9b::a.b.c.d (NAT64).
  if (prefixIs(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) || prefixIs(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}) ||
      prefixIs(a, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}) ||
      prefixIs(a, {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0}))
    return a.substr(12, 4);
  if (prefixIs(a, {0x20, 0x02})) return a.substr(2, 4);  // 6to4
  return std::nullopt;
}

// IPv6 outside the IPv4 forms: refused are the special-purpose ranges that are
// not globally reachable, site-local and multicast.
bool publicV6(std::string_view a) {
  unsigned char x = b(a, 0), y = b(a, 1), z = b(a, 2), w = b(a, 3);
  if ((x & 0xFE) == 0xFC) return false;                          // unique local fc00::/7
  // The mask 0xC0 compares the top two bits of the second byte, which gives the ten bits of the
  // prefix: fe80 to febf match here, fec0 to feff on the next line.
  if (x == 0xFE && (y & 0xC0) == 0x80) return false;             // link-local fe80::/10
  if (x == 0xFE && (y & 0xC0) == 0xC0) return false;             // site-local fec0::/10
  if (x == 0xFF) return false;                                   // multicast, ff02::/16 included
  if (prefixIs(a, {0, 0x64, 0xFF, 0x9B, 0, 1})) return false;    // local-use translation 64:ff9b:1::/48
  if (prefixIs(a, {1, 0, 0, 0, 0, 0, 0, 0})) return false;       // discard-only 100::/64
  if (prefixIs(a, {1, 0, 0, 0, 0, 0, 0, 1})) return false;       // dummy prefix 100:0:0:1::/64
  if (prefixIs(a, {0x20, 0x01, 0x0D, 0xB8})) return false;       // documentation 2001:db8::/32
  if (x == 0x3F && y == 0xFF && (z & 0xF0) == 0) return false;   // documentation 3fff::/20
  if (x == 0x5F && y == 0x00) return false;                      // segment routing 5f00::/16
  // A /23 leaves the lowest bit of the third byte free, so z is 0 or 1 here. Inside this block the
  // default turns round: an address is refused unless one of the five exceptions below names it.
  if (x == 0x20 && y == 0x01 && (z & 0xFE) == 0) {
    // 2001::/23, protocol assignments, with its globally reachable parts.
    bool anycast = prefixIs(a, {0x20, 0x01, 0, 1}) && a.substr(4, 11) == std::string(11, '\0') && b(a, 15) >= 1 &&
                   b(a, 15) <= 3;                                           // 2001:1::1, ::2, ::3
    bool amt = prefixIs(a, {0x20, 0x01, 0, 3});                               // 2001:3::/32
    bool as112 = prefixIs(a, {0x20, 0x01, 0, 4, 0x01, 0x12});                 // 2001:4:112::/48
    // The /28 fixes the upper half of the fourth byte, so the second group runs from 0020 to 002f.
    bool orchid = z == 0 && (w & 0xF0) == 0x20;                              // 2001:20::/28
    bool det = z == 0 && (w & 0xF0) == 0x30;                                 // 2001:30::/28
    return anycast || amt || as112 || orchid || det;
  }
  return true;
}

// Owns one curl URL handle and frees it at the end of the scope. A copy would free the same handle
// twice, so it is used as a plain local. h is null when curl could not allocate it, and must be
// checked before use.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() {
    if (h) curl_url_cleanup(h);
  }
  // Gives nullopt both for a part the URL does not have and for a failed read. The text belongs to
  // curl, so it is copied and then released with curl_free.
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* v = nullptr;
    if (curl_url_get(h, part, &v, flags) != CURLUE_OK || !v) return std::nullopt;
    std::string out = v;
    curl_free(v);
    return out;
  }
};

// One to four digits, so the value fits a 16-bit group: "1f" gives 1 * 16 + 15 = 31. The percent
// decoders pass it two characters at a time.
std::optional<unsigned> hexValue(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

std::optional<std::string> parseV4(std::string_view s) {
  std::string out;
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t dot = s.find('.', start);
    // The first three parts must be followed by a dot and the fourth must not: "1.2.3" fails at
    // its third part, "1.2.3.4.5" at its fourth.
    if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A leading zero is refused because some readers take "010" as octal 8. Three digits at most
    // also keep v below 1000, so it cannot overflow.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    unsigned v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) return std::nullopt;
    out.push_back(static_cast<char>(v));
    start = dot + 1;
  }
  return out;
}

// Reads the groups on each side of "::" and fills the middle with zeros: "fe80::1" gives head
// {fe80} and tail {1}, with six zero groups between them.
std::optional<std::string> parseV6(std::string_view s) {
  // Groups before and after one "::"; an IPv4 tail takes two groups.
  std::vector<unsigned> head, tail;
  bool gap = false;
  size_t dbl = s.find("::");
  if (dbl != std::string_view::npos) {
    // Searching from dbl + 1 also finds an overlapping pair, so ":::" is refused like two separate
    // gaps.
    if (s.find("::", dbl + 1) != std::string_view::npos) return std::nullopt;
    gap = true;
  }
  // An empty side is valid only next to a gap, as in "::1"; without a gap the count of eight
  // refuses it. last marks the side that ends the address, the only place where an IPv4 tail may
  // stand.
  auto parseSide = [&](std::string_view side, std::vector<unsigned>& out, bool last) -> bool {
    if (side.empty()) return true;
    size_t start = 0;
    for (;;) {
      size_t colon = side.find(':', start);
      std::string_view g = side.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
      if (colon == std::string_view::npos && last && g.find('.') != std::string_view::npos) {
        auto v4 = parseV4(g);
        if (!v4) return false;
        out.push_back(b(*v4, 0) << 8 | b(*v4, 1));
        out.push_back(b(*v4, 2) << 8 | b(*v4, 3));
        return true;
      }
      // An empty group has no hexadecimal value, so a single colon at either end of a side fails
      // here.
      auto v = hexValue(g);
      if (!v) return false;
      out.push_back(*v);
      if (colon == std::string_view::npos) return true;
      start = colon + 1;
    }
  };
  if (gap) {
    if (!parseSide(s.substr(0, dbl), head, false) || !parseSide(s.substr(dbl + 2), tail, true)) return std::nullopt;
    // At most seven written groups, since "::" has to stand for at least one group of zeros.
    if (head.size() + tail.size() > 7) return std::nullopt;
  } else {
    if (!parseSide(s, head, true) || head.size() != 8) return std::nullopt;
  }
  std::vector<unsigned> all = head;
  // Pads the head with zeros up to where the tail begins. Without a gap the head already has eight
  // groups and nothing changes.
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  std::string out;
  for (unsigned g : all) {
    out.push_back(static_cast<char>(g >> 8));
    out.push_back(static_cast<char>(g & 0xFF));
  }
  return out;
}

}  // namespace

// A listed test address passes before any range is looked at, but only when its bytes are equal: a
// listed IPv4 address does not cover its IPv6 mapped form. Input that is neither 4 nor 16 bytes
// long is refused.
bool publicIP(std::string_view a, const std::vector<std::string>& testPublic) {
  for (const std::string& t : testPublic)
    if (a == t) return true;
  if (a.size() == 4) return publicV4(a);
  if (a.size() != 16) return false;
  if (auto v4 = embeddedV4(a)) return publicV4(*v4);
  return publicV6(a);
}

// Takes an address with or without square brackets. A colon decides for IPv6, since no dotted IPv4
// text can hold one.
std::optional<std::string> parseIP(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.find(':') != std::string_view::npos) return parseV6(text);
  return parseV4(text);
}

// An entry that does not parse is left out without an error, and an empty text gives an empty
// list.
std::vector<std::string> parseIPList(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    if (auto a = parseIP(trim(text.substr(0, comma)))) out.push_back(*a);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return out;
}

std::string ipText(std::string_view a) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  if (a.size() == 4) {
    for (size_t i = 0; i < 4; ++i) out += (i ? "." : "") + std::to_string(b(a, i));
    return out;
  }
  // Writes all eight groups with four digits each and no "::", so ::1 ends in ":0001". Brackets
  // for use in a URL are up to the caller.
  for (size_t i = 0; i < a.size(); i += 2) {
    if (i) out.push_back(':');
    unsigned g = b(a, i) << 8 | b(a, i + 1);
    out += {hex[g >> 12], hex[(g >> 8) & 15], hex[(g >> 4) & 15], hex[g & 15]};
  }
  return out;
}

// Returns the address as curl writes it back and the host in lower case without brackets. The
// checks work on curl's reading of the link, not on the raw text, so what is judged is what is
// handed on.
Result<FetchTarget> fetchURLAllowed(std::string_view text, const std::vector<std::string>& testPublic) {
  const std::string invalid = "link inválido (precisa começar com https://)";
  std::string t(trim(text));
  UrlHandle u;
  // With no flags curl does not guess a scheme, so a bare "example.com" is refused as invalid.
  if (!u.h || t.empty() || curl_url_set(u.h, CURLUPART_URL, t.c_str(), 0) != CURLUE_OK) return fail(invalid);
  auto scheme = u.get(CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return fail(invalid);
  // Any login part is refused: in "name@host" the text before the "@" can look like the host
  // although it is not.
  if (u.get(CURLUPART_USER) || u.get(CURLUPART_PASSWORD) || u.get(CURLUPART_OPTIONS)) return fail(invalid);
  auto host = u.get(CURLUPART_HOST);
  if (!host || host->empty()) return fail(invalid);
  std::string h = asciiLower(*host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return fail(invalid);
  // The dot belongs to each ending, so "files.local" is refused while "mylocal" goes on.
  if (h == "localhost" || h.ends_with(".local") || h.ends_with(".localhost") || h.ends_with(".internal"))
    return fail("endereço local bloqueado por segurança");
  // What curl's URL API made of the host: the numeric IPv4 forms come back dotted.
  if (auto ip = parseIP(h); ip && !publicIP(*ip, testPublic)) return fail("endereço da rede local bloqueado por segurança");
  auto url = u.get(CURLUPART_URL);
  if (!url) return fail(invalid);
  return FetchTarget{*url, h};
}

// Works byte by byte and leaves pure ASCII, fit for a header value: "ç" becomes %C3%A7 and "/"
// becomes %2F. "%" is escaped too, so decoding gives back the exact text.
std::string pathSegmentEscape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == '$' || c == '&' || c == '+' || c == '=' || c == ':' || c == '@';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

namespace {

// "%XX" sequences decoded; nullopt when one is not two hexadecimal digits.
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    auto v = hexValue(s.substr(i + 1, 2));
    if (!v) return std::nullopt;
    out.push_back(static_cast<char>(*v));
    i += 2;
  }
  return out;
}

// An extended parameter value (RFC 8187): charset, "'", language, "'", then
// the percent-encoded bytes. Only UTF-8 is taken; the name must be valid UTF-8.
std::optional<std::string> extendedValue(std::string_view v) {
  size_t q1 = v.find('\'');
  // With no first quote q2 is npos as well, so the one test below covers both missing quotes. For
  // UTF-8''caf%C3%A9.txt the language is empty and the name is "café.txt".
  size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos || asciiLower(v.substr(0, q1)) != "utf-8") return std::nullopt;
  auto name = percentDecoded(v.substr(q2 + 1));
  // The name counts as valid UTF-8 when validUtf8 returns it unchanged.
  if (!name || name->empty() || validUtf8(*name) != *name) return std::nullopt;
  return name;
}

// A name from outside as a plain file name: valid UTF-8, no control
// characters, only what follows the last "/" or "\", no drive prefix.
std::string bareName(std::string_view raw) {
  // The order matters: control characters go first, so that one hidden between two dots cannot
  // keep ".." from being recognised at the end. The result may be empty, which callers must
  // expect.
  std::string text = validUtf8(raw);
  std::string kept;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // U+0080 to U+009F, the C1 controls: C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // Skips the second byte of the pair as well; left alone, it would be broken UTF-8.
      ++i;
      continue;
    }
    kept.push_back(static_cast<char>(c));
  }
  if (size_t sep = kept.find_last_of("/\\"); sep != std::string::npos) kept.erase(0, sep + 1);
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Covers a drive prefix with no separator after it: "C:a.pdf" becomes "a.pdf".
  if (kept.size() >= 2 && letter(kept[0]) && kept[1] == ':') kept.erase(0, 2);
  if (kept == "." || kept == "..") kept.clear();
  return kept;
}

// The last non-empty element of the final address's path, percent-decoded.
std::string lastPathElement(std::string_view finalURL) {
  // The query and fragment are cut first, so a slash inside them is not taken for a folder:
  // "/a/b%20c.pdf?x=/y" gives "b c.pdf".
  std::string_view path = finalURL;
  if (size_t q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (size_t s = path.find("://"); s != std::string_view::npos) {
    path = path.substr(s + 3);
    size_t slash = path.find('/');
    // Without a slash after the host there is no path, and the host must not become the file name.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t last = path.rfind('/');
  std::string_view seg = last == std::string_view::npos ? path : path.substr(last + 1);
  std::string out;
  for (size_t i = 0; i < seg.size(); ++i) {
    // Unlike percentDecoded, a malformed sequence is kept as text, so "100%" stays. A decoded
    // "%2F" can bring in a slash, which bareName cuts afterwards.
    if (seg[i] == '%' && i + 2 < seg.size() + 0 && hexValue(seg.substr(i + 1, 2))) {
      out.push_back(static_cast<char>(*hexValue(seg.substr(i + 1, 2))));
      i += 2;
    } else {
      out.push_back(seg[i]);
    }
  }
  return out;
}

}  // namespace

std::string fetchFileName(std::string_view cd, std::string_view finalURL) {
  // Content-Disposition: a type token, then "; name=value" parameters.
  std::string_view rest = trim(cd);
  size_t semi = rest.find(';');
  std::string_view type = trim(rest.substr(0, semi));
  // A header that starts with a parameter and no type, such as "filename=x", counts as malformed.
  // Any such error drops all names the header gave.
  bool parsed = !type.empty() && type.find_first_of(" \t\"=") == std::string_view::npos;
  std::string name;
  std::optional<std::string> extName;
  while (parsed && semi != std::string_view::npos) {
    // semi must be the position of a ";" in the current rest, so whenever rest is shortened below,
    // semi is searched again.
    rest = rest.substr(semi + 1);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) {
      // Only blanks may follow the last ";", which allows a header that ends in one.
      parsed = trim(rest).empty();
      break;
    }
    std::string key = asciiLower(trim(rest.substr(0, eq)));
    rest = trim(rest.substr(eq + 1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      bool closed = false;
      for (; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          // A backslash makes the next character literal, so an escaped quote joins the value and
          // does not close it.
          value.push_back(rest[++i]);
        } else if (rest[i] == '"') {
          closed = true;
          break;
        } else {
          value.push_back(rest[i]);
        }
      }
      if (!closed) {
        parsed = false;
        break;
      }
      rest = rest.substr(i + 1);
      // The search starts behind the closing quote, so a ";" inside the quotes stays part of the
      // name.
      semi = rest.find(';');
      if (!trim(rest.substr(0, semi)).empty()) {
        parsed = false;
        break;
      }
    } else {
      semi = rest.find(';');
      value = std::string(trim(rest.substr(0, semi)));
      if (value.empty()) {
        parsed = false;
        break;
      }
    }
    // The first filename that is not empty wins, as does the first extended value that can be
    // decoded.
    if (key == "filename" && name.empty()) name = value;
    if (key == "filename*" && !extName) extName = extendedValue(value);
  }
  // The extended form first (RFC 6266), then the plain one; what the
  // server names never carries a folder, and when nothing of it is left the
  // address's path names the file.
  std::string chosen;
  // An extended value that could not be decoded leaves the plain name in use. One that decodes but
  // is emptied by bareName leads to the address instead.
  if (parsed && extName) chosen = bareName(*extName);
  else if (parsed) chosen = bareName(name);
  if (!chosen.empty()) return chosen;
  // This can still be empty, as when the address has no path element.
  return bareName(lastPathElement(finalURL));
}

}  // namespace qm
