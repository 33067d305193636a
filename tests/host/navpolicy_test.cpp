#include "host/navpolicy.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(NavPolicy, LocalAddresses) {
  struct Case {
    const char* address;
    bool local;
  } cases[] = {
      {"http://127.0.0.1:51234/Quillmark.html?t=abc", true},
      {"HTTP://LOCALHOST/Caderno/Notas.html", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1:/x", true},
      {"http://127.0.0.1/", true},
      {"about:blank", true},
      {"blob:http://127.0.0.1:5000/9c1d-4e", true},
      {"data:text/html,<p>oi</p>", true},
      {"http://127.0.0.1", false},  // nothing after the host
      {"http://localhost?x=1", false},
      {"https://127.0.0.1:5000/", false},
      {"https://example.com/", false},
      {"file:///C:/Users/a/notas.html", false},
      {"ftp://127.0.0.1/", false},
      // A user part names no host: the address goes to whatever follows "@".
      {"http://127.0.0.1:80@elsewhere/", false},
      {"http://localhost@elsewhere.example/", false},
      {"http://user@127.0.0.1:80/", false},
      {"http://127.0.0.1:80\\@elsewhere/", true},  // backslash ends the authority: the host is the loopback
      {"http://elsewhere\\@127.0.0.1/", false},
      {"http://127.0.0.1.elsewhere.example/", false},
      {"http://127.0.0.10:80/", false},
      {"http://localhost.example/", false},
      {"http://127.0.0.1:80abc/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(localURL(c.address), c.local) << c.address;
}

TEST(NavPolicy, NavigationVerdicts) {
  struct Case {
    const char* address;
    bool user;
    NavVerdict want;
  } cases[] = {
      {"", false, {}},
      {"http://127.0.0.1:5000/x", true, {}},
      {"https://example.com/", true, {true, true}},   // cancelled inside, opened in the browser
      {"https://example.com/", false, {true, false}}, // a script's navigation is only cancelled
      {"MAILTO:a@example.com", true, {true, true}},
      {"http://127.0.0.1:80@elsewhere/", true, {true, true}},
      {"ftp://example.com/f", true, {true, false}},
      {"file:///C:/x", true, {true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(navigationVerdict(c.address, c.user), c.want) << c.address << c.user;
}

TEST(NavPolicy, NewWindowRoutes) {
  struct Case {
    const char* address;
    NewWindowRoute want;
  } cases[] = {
      {"http://127.0.0.1:5000/Quillmark.html?tool=notepad", NewWindowRoute::popup},
      {"about:blank", NewWindowRoute::popup},
      {"https://example.com/", NewWindowRoute::outside},
      {"Http://Example.com/", NewWindowRoute::outside},
      {"mailto:a@example.com", NewWindowRoute::outside},
      {"http://localhost@elsewhere.example/", NewWindowRoute::outside},
      {"ftp://example.com/", NewWindowRoute::blocked},
      {"javascript:alert(1)", NewWindowRoute::blocked},
      {"file:///C:/", NewWindowRoute::blocked},
  };
  for (const auto& c : cases) EXPECT_EQ(newWindowRoute(c.address), c.want) << c.address;
}

}  // namespace
}  // namespace qm
