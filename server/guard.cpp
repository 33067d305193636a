/*
 * Decides from a request's headers and query whether it may go on: the Host value is cut to its
 * host and matched against two names, and the token is looked for in the header first, then in the
 * query.
 */
#include "server/guard.h"

#include <httplib.h>

#include "common/utf.h"

namespace qm {

std::string hostOfHostHeader(std::string_view v) {
  if (!v.empty() && v.front() == '[') {
    size_t close = v.find(']');
    if (close != std::string_view::npos && close + 1 < v.size() && v[close + 1] == ':')
      return std::string(v.substr(1, close - 1));
    return std::string(v);
  }
  size_t colon = v.find(':');
  // Only a single colon marks a port; "::1" has more and is kept whole.
  if (colon != std::string_view::npos && v.find(':', colon + 1) == std::string_view::npos)
    return std::string(v.substr(0, colon));
  return std::string(v);
}

bool hostValueOK(std::string_view hostHeader) {
  std::string host = asciiLower(hostOfHostHeader(hostHeader));
  return host == "127.0.0.1" || host == "localhost";
}

bool hostOK(const httplib::Request& req) { return hostValueOK(req.get_header_value("Host")); }

bool sameSecret(std::string_view a, std::string_view b) {
  // An empty text matches nothing, so a missing header or parameter fails even when the expected
  // token is empty.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool tokenOK(const httplib::Request& req, std::string_view token) {
  if (sameSecret(req.get_header_value("X-OV-Token"), token)) return true;
  return sameSecret(req.get_param_value("t"), token);
}

}  // namespace qm
