#pragma once
// The route table: exact paths, one prefix route ("/api/ollama/") and the
// catch-all "/". Paths are compared as sent, case included.
#include <string>
#include <string_view>
#include <unordered_map>
#include <optional>

#include "server/http.h"

namespace qm {

struct Route {
  Handler handler;
  bool guarded = true;
};

class Router {
 public:
  void add(const std::string& path, Handler h, bool guarded = true);
  // The route for a clean path: exact match, else a registered prefix route
  // (pattern ending in "/" other than "/") that the path begins with, else "/".
  const Route* match(std::string_view path) const;

 private:
  std::unordered_map<std::string, Route> exact_;
  std::vector<std::pair<std::string, Route>> prefixes_;
  std::optional<Route> root_;
};

// The clean form of a URL path: a single leading "/", no empty, "." or ".."
// segments, a trailing "/" kept. "" becomes "/".
std::string cleanPath(std::string_view path);
// Percent-encodes s: ASCII letters and digits and the characters in keep
// stand as they are, every other byte becomes "%XX" (upper-case hex).
std::string percentEncode(std::string_view s, std::string_view keep);
// Percent-encodes a path for a Location header ('/' and unreserved kept).
std::string encodePath(std::string_view path);

}  // namespace qm
