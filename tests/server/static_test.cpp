/*
 * Checks what the server sends for files of the notebook folder, mostly over HTTP through the
 * NotebookServer fixture and at the end by calling the date, range and type helpers directly. The
 * folder a file lies in decides whether a token or cookie is needed and which sandbox, cache and
 * attachment headers go out. Scripts below data/ take another path: they are parsed and written
 * out anew, or replaced by a covering script when they hold anything but data. Ranges and
 * conditional requests are then tried on videos, images, data and the main page.
 */
#include <gtest/gtest.h>

#include "server/datafiles.h"
#include "server/fileserver.h"
#include "tests/server/notebookfixture.h"

namespace qm {
namespace {

using test::NotebookServer;

class Static : public NotebookServer {
 protected:
  void SetUp() override {
    // The base class goes first, because the put calls below write into the folder it sets up.
    NotebookServer::SetUp();
    put("data/a.json", "{\"x\":1}");
    put("data/config-local.json", "{}");
    put("data/notas.js", "/* n */ window.MF_NOTAS = {\"a\":1};\n");
    put("assets/prints/p.png", "\x89PNG\r\n\x1a\nfake");
    put("assets/pagina.html", "<script>alert(1)</script>");
    put("assets/videos/v.mp4", std::string(1000, 'v'));
    put("compartilhados/p.html", "<p>oi</p>");
    put("app/x.tmp-ov", "meio");
    // The capitals matter: the refusal of programs must not depend on the case of the extension.
    put("app/Prog.EXE", "MZ");
    put("outro.txt", "texto");
  }
};

// The table of areas: token, cookie, sandbox policy, cache rule, attachment.
TEST_F(Static, AreasTable) {
  std::string t = "?t=" + tok(), ck = cookie();
  // Marks a header that is absent, as opposed to one that is present and empty.
  const std::string none = "<none>";
  // A right token in the query also sets the cookie, even when the file itself is then refused, as
  // with /app/x.tmp-ov. A request that brings only the cookie does not get it again. Files below
  // /app/ and the main page need neither, so a wrong token does no harm there.
  struct Case {
    std::string target;
    std::string cookie;
    int status;
    std::string csp, cache, disposition;
    bool setsCookie;
  } cases[] = {
      {"/Quillmark.html" + t, "", 200, none, "no-store", none, true},
      {"/Quillmark.html", "", 200, none, "no-store", none, false},
      {"/app/app.js", "", 200, none, "no-store", none, false},
      {"/app/app.js?t=errado", "", 200, none, "no-store", none, false},
      {"/data/a.json", "", 403, none, none, none, false},
      {"/data/a.json", "ov=errado", 403, none, none, none, false},
      {"/data/a.json" + t, "", 200, "sandbox", "no-store", none, true},
      {"/data/a.json", ck, 200, "sandbox", "no-store", none, false},
      {"/data/a.json", "outro=1; " + ck, 200, "sandbox", "no-store", none, false},
      {"/data/a.json", "ov=errado; " + ck, 403, none, none, none, false},  // the first "ov" counts
      {"/assets/prints/p.png", ck, 200, "sandbox", "private, max-age=604800", none, false},
      {"/assets/prints/p.png", "", 403, none, none, none, false},
      {"/assets/pagina.html", ck, 200, "sandbox", "private, max-age=604800", "attachment", false},
      {"/assets/videos/v.mp4", ck, 200, "sandbox", "no-store", none, false},
      {"/compartilhados/p.html", ck, 200, "sandbox allow-scripts allow-forms allow-popups allow-modals", "no-store",
       none, false},
      {"/compartilhados/p.html", "", 403, none, none, none, false},
      {"/outro.txt", "", 200, "sandbox", "no-store", none, false},
      {"/app/x.tmp-ov" + t, "", 403, none, none, none, true},
      {"/app/Prog.EXE" + t, "", 403, none, none, none, true},
      {"/data/config-local.json" + t, "", 403, none, "", none, true},
      {"/data/nada.json", ck, 404, "sandbox", "no-store", none, false},
  };
  // The csp, cache and disposition columns are compared only when the status is not 403. On
  // refused rows they have no effect, and the fixed body is checked instead.
  for (const auto& c : cases) {
    httplib::Headers h;
    if (!c.cookie.empty()) h.emplace("Cookie", c.cookie);
    auto r = get(c.target, h);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    auto header = [&](const char* k) { return r->has_header(k) ? r->get_header_value(k) : none; };
    // Several policies in one answer would all apply together, so at most one may be sent.
    EXPECT_EQ(r->get_header_value_count("Content-Security-Policy") <= 1, true) << c.target;
    if (c.status != 403) {
      EXPECT_EQ(header("Content-Security-Policy"), c.csp) << c.target;
      EXPECT_EQ(header("Cache-Control"), c.cache) << c.target;
      EXPECT_EQ(header("Content-Disposition"), c.disposition) << c.target;
    } else {
      EXPECT_EQ(r->body, "proibido\n") << c.target;
    }
    EXPECT_EQ(header("Set-Cookie"), c.setsCookie ? "ov=" + tok() + "; Path=/; HttpOnly; SameSite=Strict" : none)
        << c.target;
    EXPECT_EQ(header("Referrer-Policy"), "no-referrer") << c.target;
  }
}

// Every request carries a right token, so the 403 can only come from the path. No cookie is set,
// unlike for a refused file such as /app/x.tmp-ov, which shows that this check comes earlier.
TEST_F(Static, OddPathsAreRefusedBeforeAnyHeader) {
  put("data/ok.json", "{}");
  // Windows reads these names differently from how they are written: it drops a dot or blank at
  // the end of a name, takes ~1 for a short name, a colon for a stream and a backslash for a
  // separator, and opens a device for CON, NUL or COM1 even with an extension.
  for (std::string p : {"/data/x./a.json", "/data/x%20/a.json", "/data/%20x", "/data/a~1.json", "/data/a:b",
                        "/data/a%5Cb", "/data/CON", "/data/nul.json", "/app/com1.js", "/data/a%00b"}) {
    auto r = get(p + "?t=" + tok());
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 403) << p;
    EXPECT_FALSE(r->has_header("Set-Cookie")) << p;
    EXPECT_FALSE(r->has_header("Content-Security-Policy")) << p;
  }
  // Prefix tests keep the leading "/": "/data/" is no cookie-free path.
  auto r = get("/data/ok.json");
  EXPECT_EQ(r->status, 403);
  r = get("/host-check", {{"Host", "evil.example"}});
  EXPECT_EQ(r->status, 403);
}

TEST_F(Static, DataFilesAreReemittedOrCovered) {
  test::LogCapture log;
  // The text after the first assignment makes this a program rather than data, so none of it may
  // reach the browser.
  put("data/Sub/Velho.JS", "window.MF_NOTAS = 1;; alert(1)");
  put("data/vazio.js", "");
  put("data/lista.json", "[1]");
  httplib::Headers h{{"Cookie", cookie()}};
  auto r = get("/data/notas.js", h);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The comment at the head of the stored file is gone, because the answer is built from the
  // parsed name and value and not copied from disk.
  EXPECT_EQ(r->body, "window.MF_NOTAS = {\"a\":1};\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(r->get_header_value_count("Cache-Control"), 1u);
  EXPECT_FALSE(r->has_header("Content-Security-Policy"));

  r = get("/data/Sub/Velho.JS", h);  // capitals: still a data file
  EXPECT_EQ(r->status, 200);
  // The answer is still 200, but the whole content is replaced. The path given to the covering
  // script and to the log is in lower case, whatever the request used.
  EXPECT_EQ(r->body, coveringScript("/data/sub/velho.js"));
  EXPECT_EQ(r->body.find("alert"), std::string::npos);
  EXPECT_TRUE(log.has(" integridade: arquivo de dados com código estranho /data/sub/velho.js"));

  // An empty file holds no assignment and is covered as well, whereas a missing one stays a 404.
  EXPECT_EQ(get("/data/vazio.js", h)->body, coveringScript("/data/vazio.js"));
  r = get("/data/falta.js", h);
  EXPECT_EQ(r->status, 404);
  r = get("/data/lista.json", h);  // ".json" is no data file
  EXPECT_EQ(r->body, "[1]");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
}

// What the write gate lets through is served as written: a note with a long
// run of blanks, and a value nested as deep as JSON may be. One level deeper
// is no JSON to either gate.
TEST_F(Static, DataFileAcceptedOnWriteIsServedUnchanged) {
  httplib::Headers h{{"Cookie", cookie()}};
  const std::string blank = "window.MF_NOTAS = {\"t\":\"" + std::string(100000, ' ') + "\"};\n";
  // 256 opening and 256 closing brackets, the deepest nesting accepted. The write further down
  // adds one more pair, 257 levels, and is refused with 403.
  const std::string nest256 = std::string(256, '[') + std::string(256, ']');
  const std::string deepest = "window.MF_FUNDO = " + nest256 + ";\n";
  for (const std::string& body : {blank, deepest}) {
    ASSERT_EQ(write("data/n.js", body)->status, 200);
    auto r = get("/data/n.js", h);
    ASSERT_TRUE(r);
    // The failure text shows only the first 40 characters, since one of the bodies is over 100000
    // long.
    EXPECT_EQ(r->body, body) << body.substr(0, 40);
  }
  auto r = write("data/n.js", "window.MF_FUNDO = [" + nest256 + "];");
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "arquivo de dados inválido\n");
}

TEST_F(Static, RangesAndConditionals) {
  std::string video;
  // Byte i is the letter at i % 26, so any slice can be told by its text: bytes 0-1 are "ab" and
  // bytes 10-11 are "kl".
  for (int i = 0; i < 5000; ++i) video.push_back(static_cast<char>('a' + i % 26));
  put("assets/videos/v.webm", video);
  put("assets/prints/q.png", "\x89PNG\r\n\x1a\nimg");
  httplib::Headers ck{{"Cookie", cookie()}};
  // Adds the cookie to the headers of a request; without it, files below assets/ answer 403.
  auto with = [&](httplib::Headers extra) {
    extra.insert(ck.begin(), ck.end());
    return extra;
  };
  // Both ends of a range count, so 100-199 is 100 bytes.
  auto r = get("/assets/videos/v.webm", with({{"Range", "bytes=100-199"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, video.substr(100, 100));
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 100-199/5000");
  // The last 10 of 5000 bytes start at 4990, so this range and the open one after it give the same
  // body.
  r = get("/assets/videos/v.webm", with({{"Range", "bytes=-10"}}));
  EXPECT_EQ(r->body, video.substr(4990));
  r = get("/assets/videos/v.webm", with({{"Range", "bytes=4990-"}}));
  EXPECT_EQ(r->body, video.substr(4990));
  r = get("/assets/videos/v.webm", with({{"Range", "bytes=6000-7000"}}));
  EXPECT_EQ(r->status, 416);
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes */5000");
  // A suffix of an empty file holds no byte.
  put("assets/videos/vazio.webm", "");
  for (const char* h : {"bytes=-1", "bytes=-0", "bytes=0-", "bytes=-5, 0-0"}) {
    r = get("/assets/videos/vazio.webm", with({{"Range", h}}));
    EXPECT_EQ(r->status, 416) << h;
    EXPECT_EQ(r->get_header_value("Content-Range"), "bytes */0") << h;
  }
  // Two ranges come back as one multipart body in which each part has its own Content-Range. The
  // boundary is not fixed, so the test looks only at the start of the type and at the parts.
  r = get("/assets/videos/v.webm", with({{"Range", "bytes=0-1,10-11"}}));
  EXPECT_EQ(r->status, 206);
  EXPECT_TRUE(r->get_header_value("Content-Type").starts_with("multipart/byteranges; boundary="));
  EXPECT_NE(r->body.find("Content-Range: bytes 0-1/5000\r\n\r\nab\r\n"), std::string::npos);
  EXPECT_NE(r->body.find("Content-Range: bytes 10-11/5000\r\n\r\nkl\r\n"), std::string::npos);

  std::string lm = get("/assets/videos/v.webm", ck)->get_header_value("Last-Modified");
  ASSERT_FALSE(lm.empty());
  // Videos: conditional headers are dropped, the file is sent whole.
  r = get("/assets/videos/v.webm", with({{"If-Modified-Since", lm}}));
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, video);
  // Prints: conditional requests are answered.
  std::string plm = get("/assets/prints/q.png", ck)->get_header_value("Last-Modified");
  r = get("/assets/prints/q.png", with({{"If-Modified-Since", plm}}));
  EXPECT_EQ(r->status, 304);
  EXPECT_TRUE(r->body.empty());
  // The file is newer than 1970, so it counts as changed and is sent in full. The same date in
  // If-Unmodified-Since makes the condition fail, which gives 412.
  r = get("/assets/prints/q.png", with({{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}));
  EXPECT_EQ(r->status, 200);
  r = get("/assets/prints/q.png", with({{"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}));
  EXPECT_EQ(r->status, 412);
  // A range with a stale If-Range gets the whole file.
  r = get("/assets/prints/q.png", with({{"Range", "bytes=0-1"}, {"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}}));
  EXPECT_EQ(r->status, 200);
  // With the file's own date If-Range holds, so the range is answered with 206.
  r = get("/assets/prints/q.png", with({{"Range", "bytes=0-1"}, {"If-Range", plm}}));
  EXPECT_EQ(r->status, 206);
  // Data: conditionals kept; the main page: dropped.
  std::string dlm = get("/data/a.json", ck)->get_header_value("Last-Modified");
  EXPECT_EQ(get("/data/a.json", with({{"If-Modified-Since", dlm}}))->status, 304);
  std::string mlm = get("/Quillmark.html")->get_header_value("Last-Modified");
  // The date is the file's own and would give 304 if the header were kept, so the 200 shows that
  // it was dropped.
  EXPECT_EQ(get("/Quillmark.html", {{"If-Modified-Since", mlm}})->status, 200);
}

TEST_F(Static, FoldersRedirectIndexAndList) {
  put("compartilhados/site/index.html", "<p>índice</p>");
  put("data/backups/b 1.json", "{}");
  // Needs both kinds of escaping in the listing: percent signs in the link and HTML entities in
  // the visible text.
  put("data/backups/a&b #1.json", "{}");  // names Windows allows
  ASSERT_TRUE(fs::makeDirs(test::nbPath(root, "data/backups/sub")));
  httplib::Headers ck{{"Cookie", cookie()}};
  // Without the slash at the end, the relative links of the listing would resolve against the
  // parent folder, so the server redirects first and keeps the query.
  auto r = get("/data/backups?x=1", ck);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/data/backups/?x=1");
  r = get("/data/backups/", ck);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "sandbox");
  // The entries are sorted by name, and a folder shows its slash in both link and text. A "#" left
  // as it is in the link would cut the address short there, hence %23.
  EXPECT_NE(r->body.find("<a href=\"a%26b%20%231.json\">a&amp;b #1.json</a>\n<a href=\"b%201.json\">b 1.json</a>\n"
                         "<a href=\"sub/\">sub/</a>\n"),
            std::string::npos)
      << r->body;
  // A folder with an index.html answers with that file instead of a listing.
  r = get("/compartilhados/site/", ck);
  EXPECT_EQ(r->body, "<p>índice</p>");
  EXPECT_EQ(get("/nada/", ck)->status, 404);
}

TEST(FileServer, HttpDates) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT").value_or(-1), 784111777);
  EXPECT_EQ(parseHttpDate(httpDate(1798000000)).value_or(-1), 1798000000);
  // Only the form that httpDate writes is read; the older form with the full weekday name is
  // refused, and so is an empty text.
  EXPECT_FALSE(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"));
  EXPECT_FALSE(parseHttpDate(""));
}

TEST(FileServer, RangeParsing) {
  // Writes each range as start+length and a blank, so "bytes=90-200" of 100 bytes becomes "90+10
  // ": the end is cut to byte 99. When parseRanges gives no result the text is "416".
  auto one = [](const char* h, std::uint64_t size) {
    auto r = parseRanges(h, size);
    if (!r) return std::string("416");
    std::string s;
    for (auto x : *r) s += std::to_string(x.start) + "+" + std::to_string(x.length) + " ";
    return s;
  };
  EXPECT_EQ(one("bytes=0-9", 100), "0+10 ");
  EXPECT_EQ(one("bytes=90-200", 100), "90+10 ");
  EXPECT_EQ(one("bytes=-5", 100), "95+5 ");
  // A suffix longer than the file means the whole file, whereas a first byte at the size itself
  // (100 of 100) lies outside it.
  EXPECT_EQ(one("bytes=-500", 100), "0+100 ");
  EXPECT_EQ(one("bytes=100-", 100), "416");
  EXPECT_EQ(one("bytes=5-1", 100), "416");
  EXPECT_EQ(one("bytes=a-b", 100), "416");
  EXPECT_EQ(one("items=0-1", 100), "416");
  // 200-300 lies outside the file and is dropped, while the other two remain. Only when no range
  // is left does the request fail, as with the empty file below.
  EXPECT_EQ(one("bytes=0-0, 200-300, 99-", 100), "0+1 99+1 ");
  EXPECT_EQ(one("bytes=-1", 0), "416");
  EXPECT_EQ(one("bytes=-1, 0-", 0), "416");
  EXPECT_EQ(one("bytes=-1", 1), "0+1 ");
}

TEST(FileServer, ContentTypes) {
  EXPECT_EQ(contentTypeByExt("/a/B.PNG"), "image/png");
  // The dot belongs to the folder "a.d", so the file has no extension and the type is empty.
  EXPECT_EQ(contentTypeByExt("/a.d/semext"), "");
  EXPECT_EQ(sniffContentType("<!DOCTYPE html><p>"), "text/html; charset=utf-8");
  EXPECT_EQ(sniffContentType("\x89PNG\r\n\x1a\n...."), "image/png");
  EXPECT_EQ(sniffContentType("olá, texto"), "text/plain; charset=utf-8");
  // The length is given because the first byte is zero, which would otherwise end the text at once
  // and leave nothing to examine.
  EXPECT_EQ(sniffContentType(std::string("\x00\x01\x02", 3)), "application/octet-stream");
}

}  // namespace
}  // namespace qm
