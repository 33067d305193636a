// What the fetch proxy may reach, and how it names what it fetched.
#include <gtest/gtest.h>

#include "server/fetchpolicy.h"

namespace qm {
namespace {

std::string ip(const char* text) { return parseIP(text).value_or("?"); }

TEST(PublicIP, Table) {
  struct Case {
    const char* addr;
    bool pub;
  } cases[] = {
      {"8.8.8.8", true},        {"100.128.0.1", true},     {"100.63.255.255", true}, {"172.32.0.1", true},
      {"2001:db8::1", true},    {"127.0.0.1", false},      {"127.255.0.9", false},   {"10.0.0.1", false},
      {"172.16.0.1", false},    {"172.31.255.255", false}, {"192.168.1.1", false},   {"169.254.1.1", false},
      {"224.0.0.1", false},     {"239.1.1.1", false},      {"100.64.0.1", false},    {"100.127.0.1", false},
      {"0.1.2.3", false},       {"0.0.0.0", false},        {"::1", false},           {"::", false},
      {"fc00::1", false},       {"fd12::1", false},        {"fe80::1", false},       {"febf::1", false},
      {"ff02::1", false},       {"ff05::1", false},
      // The IPv4 inside ::ffff:0:0/96 meets every IPv4 rule.
      {"::ffff:127.0.0.1", false}, {"::ffff:10.1.2.3", false}, {"::ffff:100.64.0.1", false},
      {"::ffff:192.168.0.1", false}, {"::ffff:8.8.8.8", true},
  };
  for (const Case& c : cases) EXPECT_EQ(publicIP(ip(c.addr)), c.pub) << c.addr;
  EXPECT_FALSE(publicIP(ip("127.0.0.2")));
  EXPECT_TRUE(publicIP(ip("127.0.0.2"), ip("127.0.0.2")));
  EXPECT_FALSE(publicIP("abc"));
}

TEST(ParseIP, Forms) {
  EXPECT_EQ(ipText(ip("1.2.3.4")), "1.2.3.4");
  EXPECT_EQ(ipText(ip("[::1]")), "0000:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(ipText(ip("fe80::1:2")), "fe80:0000:0000:0000:0000:0000:0001:0002");
  EXPECT_EQ(ipText(ip("::ffff:1.2.3.4")), "0000:0000:0000:0000:0000:ffff:0102:0304");
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1::2::3", "exemplo.com", "", "1:2:3"})
    EXPECT_FALSE(parseIP(bad)) << bad;
}

TEST(FetchURLAllowed, Table) {
  const std::string invalid = "link inválido (precisa começar com https://)";
  const std::string local = "endereço local bloqueado por segurança";
  const std::string lan = "endereço da rede local bloqueado por segurança";
  struct Case {
    const char* url;
    std::string want;  // "" when allowed
  } cases[] = {
      {"https://exemplo.com/a.pdf", ""},
      {"  http://exemplo.com/a  ", ""},
      {"http://100.128.0.1/x", ""},
      {"ftp://exemplo.com/a", invalid},
      {"https://user:pw@exemplo.com/", invalid},
      {"https://user@exemplo.com/", invalid},
      {"", invalid},
      {"exemplo.com/a", invalid},
      {"http://localhost/x", local},
      {"http://LOCALHOST:8080/x", local},
      {"http://impressora.local/", local},
      {"http://a.LocalHost/", local},
      {"http://svc.internal/", local},
      {"http://10.0.0.1/", lan},
      {"http://127.0.0.1:47821/api/info", lan},
      {"http://169.254.1.1/", lan},
      {"http://100.64.0.1/", lan},
      {"http://0.1.2.3/", lan},
      {"http://[::1]/", lan},
      {"http://[fe80::1]/", lan},
      {"http://[::ffff:127.0.0.1]/", lan},
      // Numeric forms the URL reader turns into 127.0.0.1.
      {"http://127.1/", lan},
      {"http://0x7f.1/", lan},
      {"http://2130706433/", lan},
      {"http://0177.0.0.1/", lan},
  };
  for (const Case& c : cases) {
    auto r = fetchURLAllowed(c.url);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.url << ": " << (r ? "" : r.error());
    } else {
      EXPECT_EQ(r ? std::string("permitido") : r.error(), c.want) << c.url;
    }
  }
  EXPECT_EQ(fetchURLAllowed("https://Exemplo.COM/a")->host, "exemplo.com");
}

TEST(FetchFileName, DispositionOrPath) {
  struct Case {
    const char *cd, *url, *want;
  } cases[] = {
      {"attachment; filename=\"relatório final.pdf\"", "https://s.test/d?id=1", "relatório final.pdf"},
      {"attachment; filename=a.txt", "https://s.test/x/b.txt", "a.txt"},
      {"inline", "https://s.test/x/b%20c.txt?q=1", "b c.txt"},
      {"attachment; filename=\"sem fim", "https://s.test/x/b.txt", "b.txt"},
      {"", "https://s.test/pasta/arquivo.zip#frag", "arquivo.zip"},
      {"", "https://s.test/pasta/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fetchFileName(c.cd, c.url), c.want) << c.cd << " " << c.url;
  EXPECT_EQ(pathSegmentEscape("relatório final/1.pdf"), "relat%C3%B3rio%20final%2F1.pdf");
}

}  // namespace
}  // namespace qm
