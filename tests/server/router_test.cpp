/*
 * Checks the three steps that a request path goes through: cleanPath settles dots and doubled
 * slashes, Router::match picks the route, and encodePath escapes a path for use in an address. The
 * cases are plain tables and need no running server.
 */
#include "server/router.h"

#include <gtest/gtest.h>

namespace qm {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/api/info", "/api/info"}, {"/api//info", "/api/info"}, {"/api/./info", "/api/info"},
      {"/x/../api/info", "/api/info"}, {"/../..", "/"}, {"", "/"}, {"/app/", "/app/"},
      {"/app//", "/app/"}, {"/a/b/..", "/a"}, {"/a/b/../", "/a/"}, {"api/info", "/api/info"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(Router, ExactPrefixAndCatchAll) {
  Router r;
  std::string hit;
  r.add("/api/info", [&](Call&) { hit = "info"; });
  r.add("/api/ollama/", [&](Call&) { hit = "proxy"; });
  r.add("/", [&](Call&) { hit = "static"; }, false);
  auto name = [&](const char* path) {
    // A route ending in "/" takes everything below it and any other only its exact path, so
    // "/api/info/" falls to the catch-all "/". match always finds a route here because "/" is
    // registered.
    const Route* route = r.match(path);
    hit.clear();
    httplib::Request req;
    httplib::Response res;
    Call c{req, res};
    route->handler(c);
    return hit;
  };
  EXPECT_EQ(name("/api/info"), "info");
  EXPECT_EQ(name("/api/info/"), "static");
  EXPECT_EQ(name("/API/INFO"), "static");  // compared as sent
  EXPECT_EQ(name("/api/ollama/api/tags"), "proxy");
  EXPECT_EQ(name("/api/ollama/"), "proxy");
  EXPECT_EQ(name("/api/unknown"), "static");
  EXPECT_FALSE(r.match("/api/info")->guarded == false);
  EXPECT_FALSE(r.match("/x")->guarded);
}

TEST(EncodePath, KeepsSlashesEscapesTheRest) {
  EXPECT_EQ(encodePath("/a b/ç?#"), "/a%20b/%C3%A7%3F%23");
}

}  // namespace qm
