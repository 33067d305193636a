#include "server/fetchpolicy.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/utf.h"

namespace qm {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

unsigned char b(std::string_view a, size_t i) { return static_cast<unsigned char>(a[i]); }

bool publicV4(std::string_view a) {
  unsigned char x = b(a, 0), y = b(a, 1);
  if (x == 127 || x == 10 || x == 0) return false;            // loopback, private, "this network"
  if (x == 172 && (y & 0xF0) == 16) return false;              // private
  if (x == 192 && y == 168) return false;                      // private
  if (x == 169 && y == 254) return false;                      // link-local
  if ((x & 0xF0) == 224) return false;                         // multicast (link-local multicast included)
  if (x == 100 && y >= 64 && y <= 127) return false;           // shared address space
  return true;                                                 // 0.0.0.0 is caught by the first byte
}

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() {
    if (h) curl_url_cleanup(h);
  }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* v = nullptr;
    if (curl_url_get(h, part, &v, flags) != CURLUE_OK || !v) return std::nullopt;
    std::string out = v;
    curl_free(v);
    return out;
  }
};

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
    if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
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

std::optional<std::string> parseV6(std::string_view s) {
  // Groups before and after one "::"; an IPv4 tail takes two groups.
  std::vector<unsigned> head, tail;
  bool gap = false;
  size_t dbl = s.find("::");
  if (dbl != std::string_view::npos) {
    if (s.find("::", dbl + 1) != std::string_view::npos) return std::nullopt;
    gap = true;
  }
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
      auto v = hexValue(g);
      if (!v) return false;
      out.push_back(*v);
      if (colon == std::string_view::npos) return true;
      start = colon + 1;
    }
  };
  if (gap) {
    if (!parseSide(s.substr(0, dbl), head, false) || !parseSide(s.substr(dbl + 2), tail, true)) return std::nullopt;
    if (head.size() + tail.size() > 7) return std::nullopt;
  } else {
    if (!parseSide(s, head, true) || head.size() != 8) return std::nullopt;
  }
  std::vector<unsigned> all = head;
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

bool publicIP(std::string_view a, std::string_view testPublic) {
  if (!testPublic.empty() && a == testPublic) return true;
  if (a.size() == 4) return publicV4(a);
  if (a.size() != 16) return false;
  // Every IPv4 rule holds for the IPv4-mapped form too.
  static const std::string mapped("\0\0\0\0\0\0\0\0\0\0\xff\xff", 12);
  if (a.substr(0, 12) == mapped) return publicV4(a.substr(12));
  static const std::string zeros(15, '\0');
  if (a.substr(0, 15) == zeros) return false;                    // :: and ::1
  unsigned char x = b(a, 0), y = b(a, 1);
  if ((x & 0xFE) == 0xFC) return false;                          // fc00::/7
  if (x == 0xFE && (y & 0xC0) == 0x80) return false;             // fe80::/10
  if (x == 0xFF) return false;                                   // multicast, ff02::/16 included
  return true;
}

std::optional<std::string> parseIP(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.find(':') != std::string_view::npos) return parseV6(text);
  return parseV4(text);
}

std::string ipText(std::string_view a) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  if (a.size() == 4) {
    for (size_t i = 0; i < 4; ++i) out += (i ? "." : "") + std::to_string(b(a, i));
    return out;
  }
  for (size_t i = 0; i < a.size(); i += 2) {
    if (i) out.push_back(':');
    unsigned g = b(a, i) << 8 | b(a, i + 1);
    out += {hex[g >> 12], hex[(g >> 8) & 15], hex[(g >> 4) & 15], hex[g & 15]};
  }
  return out;
}

Result<FetchTarget> fetchURLAllowed(std::string_view text, std::string_view testPublic) {
  const std::string invalid = "link inválido (precisa começar com https://)";
  std::string t(trim(text));
  UrlHandle u;
  if (!u.h || t.empty() || curl_url_set(u.h, CURLUPART_URL, t.c_str(), 0) != CURLUE_OK) return fail(invalid);
  auto scheme = u.get(CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return fail(invalid);
  if (u.get(CURLUPART_USER) || u.get(CURLUPART_PASSWORD) || u.get(CURLUPART_OPTIONS)) return fail(invalid);
  auto host = u.get(CURLUPART_HOST);
  if (!host || host->empty()) return fail(invalid);
  std::string h = asciiLower(*host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return fail(invalid);
  if (h == "localhost" || h.ends_with(".local") || h.ends_with(".localhost") || h.ends_with(".internal"))
    return fail("endereço local bloqueado por segurança");
  // What curl's URL API made of the host: the numeric IPv4 forms come back dotted.
  if (auto ip = parseIP(h); ip && !publicIP(*ip, testPublic)) return fail("endereço da rede local bloqueado por segurança");
  auto url = u.get(CURLUPART_URL);
  if (!url) return fail(invalid);
  return FetchTarget{*url, h};
}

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

std::string fetchFileName(std::string_view cd, std::string_view finalURL) {
  // Content-Disposition: a type token, then "; name=value" parameters.
  std::string_view rest = trim(cd);
  size_t semi = rest.find(';');
  std::string_view type = trim(rest.substr(0, semi));
  bool parsed = !type.empty() && type.find_first_of(" \t\"=") == std::string_view::npos;
  std::string name;
  while (parsed && semi != std::string_view::npos) {
    rest = rest.substr(semi + 1);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) {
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
    if (key == "filename" && name.empty()) name = value;
  }
  if (parsed && !name.empty()) return name;
  // The last element of the final address's path.
  std::string_view path = finalURL;
  if (size_t q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (size_t s = path.find("://"); s != std::string_view::npos) {
    path = path.substr(s + 3);
    size_t slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  size_t last = path.rfind('/');
  std::string_view seg = last == std::string_view::npos ? path : path.substr(last + 1);
  std::string out;
  for (size_t i = 0; i < seg.size(); ++i) {
    if (seg[i] == '%' && i + 2 < seg.size() + 0 && hexValue(seg.substr(i + 1, 2))) {
      out.push_back(static_cast<char>(*hexValue(seg.substr(i + 1, 2))));
      i += 2;
    } else {
      out.push_back(seg[i]);
    }
  }
  return out;
}

}  // namespace qm
