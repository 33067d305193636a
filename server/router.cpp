/*
 * Keeps handlers by the shape of their path and picks one for a request: exact match, then the
 * longest fitting prefix, then the root. match compares text as it stands, so a path goes through
 * cleanPath first, and encodePath makes the result fit for a redirect.
 */
#include "server/router.h"

#include <vector>

namespace qm {

void Router::add(const std::string& path, Handler h, bool guarded) {
  Route r{std::move(h), guarded};
  if (path == "/")
    root_ = std::move(r);
  else if (path.size() > 1 && path.back() == '/')
    prefixes_.emplace_back(path, std::move(r));
  else
    exact_[path] = std::move(r);
}

// The pointer leads into the table, and a later add may move prefix routes, so routes are added
// before matching starts.
const Route* Router::match(std::string_view path) const {
  if (auto it = exact_.find(std::string(path)); it != exact_.end()) return &it->second;
  const Route* best = nullptr;
  size_t bestLen = 0;
  for (const auto& [prefix, r] : prefixes_)
    if (path.starts_with(prefix) && prefix.size() > bestLen) best = &r, bestLen = prefix.size();
  if (best) return best;
  return root_ ? &*root_ : nullptr;
}

// A ".." at the top is dropped: "/../a" gives "/a", and "/a//b/../c/" gives "/a/c/".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> segs;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // skip
    } else if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto s : segs) {
    out.push_back('/');
    out.append(s);
  }
  if (out.empty()) return "/";
  if (path.back() == '/') out.push_back('/');  // a trailing slash stays
  return out;
}

std::string percentEncode(std::string_view s, std::string_view keep) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that c >> 4 stays within 0 to 15: byte 0xE9 becomes "%E9".
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string encodePath(std::string_view path) { return percentEncode(path, "/-._~!$'()*+,;=:@"); }

}  // namespace qm
