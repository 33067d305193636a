#include "host/navpolicy.h"

#include <string>

#include "common/utf.h"

namespace qm {

namespace {

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool localURL(std::string_view address) {
  const std::string a = asciiLower(address);
  for (std::string_view p : {"about:", "blob:", "data:"})
    if (a.starts_with(p)) return true;
  constexpr std::string_view scheme = "http://";
  if (!a.starts_with(scheme)) return false;
  // The authority ends where the browser ends it for http: at a slash, a
  // backslash, a query or a fragment. Whatever stands before an "@" in it is
  // a user name, and the host comes after: "http://127.0.0.1:80@elsewhere/"
  // goes to elsewhere.
  std::string_view rest = std::string_view(a).substr(scheme.size());
  size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return false;
  size_t colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return false;
  if (colon != std::string_view::npos) return allDigits(authority.substr(colon + 1));
  // Without a port the host must be followed by a path: the bare
  // "http://127.0.0.1" is not the program's server.
  return end != std::string_view::npos && rest[end] == '/';
}

bool outsideURL(std::string_view address) {
  const std::string a = asciiLower(address);
  return a.starts_with("https://") || a.starts_with("http://") || a.starts_with("mailto:");
}

NavVerdict navigationVerdict(std::string_view address, bool userInitiated) {
  if (address.empty() || localURL(address)) return {};
  return {true, userInitiated && outsideURL(address)};
}

NewWindowRoute newWindowRoute(std::string_view address) {
  if (localURL(address)) return NewWindowRoute::popup;
  return outsideURL(address) ? NewWindowRoute::outside : NewWindowRoute::blocked;
}

}  // namespace qm
