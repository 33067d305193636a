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
      {"2606:4700:4700::1111", true}, {"2a00:1450:4001::1", true}, {"2600::1", true},
      {"127.0.0.1", false},      {"127.255.0.9", false},   {"10.0.0.1", false},
      {"172.16.0.1", false},    {"172.31.255.255", false}, {"192.168.1.1", false},   {"169.254.1.1", false},
      {"224.0.0.1", false},     {"239.1.1.1", false},      {"100.64.0.1", false},    {"100.127.0.1", false},
      {"0.1.2.3", false},       {"0.0.0.0", false},        {"::1", false},           {"::", false},
      {"fc00::1", false},       {"fd12::1", false},        {"fe80::1", false},       {"febf::1", false},
      {"ff02::1", false},       {"ff05::1", false},
      // The IPv4 inside ::ffff:0:0/96 meets every IPv4 rule.
      {"::ffff:127.0.0.1", false}, {"::ffff:10.1.2.3", false}, {"::ffff:100.64.0.1", false},
      {"::ffff:192.168.0.1", false}, {"::ffff:8.8.8.8", true},
      // IPv4 special-purpose ranges that are not globally reachable, with
      // their neighbours and the registry's reachable exceptions.
      {"192.0.0.1", false},     {"192.0.0.8", false},      {"192.0.0.170", false},   {"192.0.0.255", false},
      {"192.0.0.9", true},      {"192.0.0.10", true},      {"192.0.1.1", true},      {"191.255.255.255", true},
      {"192.0.2.1", false},     {"192.0.3.1", true},       {"198.18.0.1", false},    {"198.19.255.255", false},
      {"198.17.255.255", true}, {"198.20.0.1", true},      {"198.51.100.7", false},  {"198.51.101.1", true},
      {"203.0.113.9", false},   {"203.0.114.1", true},     {"240.0.0.1", false},     {"250.1.2.3", false},
      {"255.255.255.255", false}, {"223.255.255.255", true}, {"192.88.99.1", true},  {"192.175.48.1", true},
      // An IPv4 address carried in IPv6 is judged by the IPv4 rules:
      // compatible, translated, NAT64 and 6to4 forms.
      {"::192.168.1.1", false}, {"::127.0.0.1", false},    {"::0.0.0.1", false},     {"::8.8.8.8", true},
      {"::ffff:0:192.168.1.1", false}, {"::ffff:0:127.0.0.1", false}, {"::ffff:0:8.8.8.8", true},
      {"64:ff9b::192.168.1.1", false}, {"64:ff9b::127.0.0.1", false}, {"64:ff9b::198.18.0.1", false},
      {"64:ff9b::8.8.8.8", true},
      {"2002:c0a8:101::1", false}, {"2002:7f00:1::1", false}, {"2002:a00:1::1", false},
      {"2002:ffff:ffff::1", false}, {"2002:808:808::1", true},
      // IPv6 special-purpose ranges that are not globally reachable.
      {"64:ff9b:1::192.168.1.1", false}, {"64:ff9b:1::8.8.8.8", false}, {"64:ff9b:2::1", true},
      {"fec0::1", false},       {"feff::1", false},        {"100::1", false},        {"100:0:0:1::1", false},
      {"2001:db8::1", false},   {"3fff::1", false},        {"3fff:fff::1", false},   {"3fff:1000::1", true},
      {"5f00::1", false},       {"2001::1", false},        {"2001:2::1", false},     {"2001:10::1", false},
      {"2001:1ff::1", false},   {"2001:40::1", false},     {"2001:1::4", false},
      {"2001:1::1", true},      {"2001:1::3", true},       {"2001:3::1", true},      {"2001:4:112::1", true},
      {"2001:20::1", true},     {"2001:30::1", true},      {"2001:200::1", true},    {"2620:4f:8000::1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(publicIP(ip(c.addr)), c.pub) << c.addr;
  EXPECT_FALSE(publicIP(ip("127.0.0.2")));
  EXPECT_TRUE(publicIP(ip("127.0.0.2"), {ip("127.0.0.2")}));
  EXPECT_TRUE(publicIP(ip("::1"), parseIPList("127.0.0.2, ::1")));
  EXPECT_FALSE(publicIP(ip("::ffff:127.0.0.2"), parseIPList("127.0.0.2,::1")));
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
      {"http://[64:ff9b::192.168.1.1]/", lan},
      {"http://[64:ff9b:1::192.168.1.1]/", lan},
      {"http://[2002:c0a8:101::1]/", lan},
      {"http://[::192.168.1.1]/", lan},
      {"http://255.255.255.255/", lan},
      {"http://[2606:4700:4700::1111]/", ""},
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
      {"", "https://s.test/pasta/", "pasta"},
      {"", "https://s.test/a/pasta//?x=1", "pasta"},
      {"", "https://s.test/", ""},
      // The extended form comes first, in either order, percent-decoded UTF-8.
      {"attachment; filename=\"relatorio.pdf\"; filename*=UTF-8''relat%C3%B3rio%20%E2%82%AC.pdf", "https://s.test/x",
       "relatório €.pdf"},
      {"attachment; filename*=utf-8'pt-BR'm%C3%A3e.txt; filename=mae.txt", "https://s.test/x", "mãe.txt"},
      {"attachment; filename*=UTF-8''s%C3%B3.txt", "https://s.test/x/b.txt", "só.txt"},
      // An extended value that is not UTF-8, not decodable, or not valid UTF-8
      // leaves the plain name.
      {"attachment; filename*=ISO-8859-1''m%E3e.txt; filename=mae.txt", "https://s.test/x", "mae.txt"},
      {"attachment; filename*=UTF-8''a%2.txt; filename=a.txt", "https://s.test/x", "a.txt"},
      {"attachment; filename*=UTF-8''%FF.txt; filename=b.txt", "https://s.test/x", "b.txt"},
      {"attachment; filename*=semaspas.txt; filename=c.txt", "https://s.test/x", "c.txt"},
      {"attachment; filename*=UTF-8''%E3.txt", "https://s.test/x/d.txt", "d.txt"},
      // A name from the server never carries a folder: what follows the last
      // slash or backslash, without control characters or a drive prefix,
      // with invalid UTF-8 replaced; nothing usable left names the file
      // after the path, and after nothing when the path has none either.
      {"attachment; filename=\"../../caderno.html\"", "https://s.test/x/b.txt", "caderno.html"},
      {"attachment; filename=\"..\\\\..\\\\start.bat\"", "https://s.test/x/b.txt", "start.bat"},
      {"attachment; filename=..\\..\\start.bat", "https://s.test/x/b.txt", "start.bat"},
      {"attachment; filename*=UTF-8''..%2F..%5Cstart.bat", "https://s.test/x/b.txt", "start.bat"},
      {"attachment; filename=\"C:\\\\x.txt\"", "https://s.test/x/b.txt", "x.txt"},
      {"attachment; filename=C:x.txt", "https://s.test/x/b.txt", "x.txt"},
      {"attachment; filename*=UTF-8''d%3Arelat%C3%B3rio.pdf", "https://s.test/x/b.txt", "relatório.pdf"},
      {"attachment; filename=..", "https://s.test/x/b.txt", "b.txt"},
      {"attachment; filename=\".\"", "https://s.test/x/b.txt", "b.txt"},
      {"attachment; filename=\"pasta/\"", "https://s.test/x/b.txt", "b.txt"},
      {"attachment; filename*=UTF-8''..; filename=a.txt", "https://s.test/x/b.txt", "b.txt"},
      {"attachment; filename=C:", "https://s.test/x/b.txt", "b.txt"},
      {"attachment; filename=..", "https://s.test/", ""},
      {"attachment; filename=..", "https://s.test/x/%2E%2E", ""},
      {"attachment; filename*=UTF-8''a%00b%0D%0A%1F%7F.txt", "https://s.test/x", "ab.txt"},
      {"attachment; filename*=UTF-8''a%C2%85b%C2%9F.txt%C2%A0", "https://s.test/x", "ab.txt\u00a0"},
      {"attachment; filename*=UTF-8''%00%01", "https://s.test/x/b.txt", "b.txt"},
      {"attachment; filename=\"m\xE3" "e.txt\"", "https://s.test/x", "m\uFFFDe.txt"},
      // The path's element takes the same cleaning.
      {"", "https://s.test/x/..%2F..%5Cstart.bat", "start.bat"},
      {"", "https://s.test/x/c%3A%5Cx.txt", "x.txt"},
      {"", "https://s.test/x/a%00b%09.txt", "ab.txt"},
      {"", "https://s.test/x/m%E3e.txt", "m\uFFFDe.txt"},
      {"", "https://s.test/x/%2E%2E", ""},
      {"inline", "https://s.test/x/%2E", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fetchFileName(c.cd, c.url), c.want) << c.cd << " " << c.url;
  EXPECT_EQ(pathSegmentEscape("relatório final/1.pdf"), "relat%C3%B3rio%20final%2F1.pdf");
}

}  // namespace
}  // namespace qm
