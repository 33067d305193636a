/*
 * Serves the files and folders below a root over HTTP. serveFile maps the request path to the disk
 * and chooses between an error, a redirect, index.html, a folder listing and sendFile. sendFile
 * settles the content type, the conditional headers and the ranges, then describes the body as a
 * list of pieces that streamPieces reads and sends. The open file travels as a shared_ptr because
 * a large answer is still being read after the handler has returned. The type, date and range
 * helpers depend on their arguments alone.
 */
#include "server/fileserver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "common/fs.h"
#include "common/random.h"
#include "common/utf.h"
#include "server/router.h"

namespace qm {

// httplib keeps headers in a multimap and set_header adds to it, so without the erase the answer
// would carry the key twice.
void replaceHeader(httplib::Response& res, const std::string& key, const std::string& value) {
  res.headers.erase(key);
  res.set_header(key, value);
}

// Returns "" for an unknown or absent extension, which makes sendFile look at the content instead.
std::string contentTypeByExt(std::string_view name) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},   {".csv", "text/csv; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},     {".md", "text/markdown; charset=utf-8"},
      {".png", "image/png"},                   {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                 {".gif", "image/gif"},
      {".webp", "image/webp"},                 {".bmp", "image/bmp"},
      {".ico", "image/x-icon"},                {".avif", "image/avif"},
      {".svg", "image/svg+xml"},               {".mp4", "video/mp4"},
      {".webm", "video/webm"},                 {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},             {".m4a", "audio/mp4"},
      {".mp3", "audio/mpeg"},                  {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},                   {".pdf", "application/pdf"},
      {".zip", "application/zip"},             {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},                {".woff", "font/woff"},
      {".ttf", "font/ttf"},                    {".otf", "font/otf"},
  };
  std::string lower = asciiLower(name);
  size_t slash = lower.find_last_of('/');
  size_t dot = lower.rfind('.');
  // A dot before the last slash belongs to a folder: in "v1.2/readme" the dot is at 2 and the
  // slash at 4, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  // Just the last extension counts: "a.tar.gz" is looked up as ".gz".
  std::string_view ext = std::string_view(lower).substr(dot);
  for (auto& [e, type] : types)
    if (ext == e) return type;
  return "";
}

// Judges a file by its first bytes. HTML tags may follow blanks, while the binary signatures must
// stand at their fixed offsets; what matches nothing is text unless it holds control bytes.
std::string sniffContentType(std::string_view head) {
  // substr stops at the end of head, so a head shorter than the signature simply compares unequal.
  auto starts = [&](std::string_view sig) { return head.substr(0, sig.size()) == sig; };
  size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\n' || head[i] == '\r')) ++i;
  // 14 is the length of "<!doctype html", the longest tag compared below.
  std::string lead = asciiLower(head.substr(i, 14));
  if (lead.starts_with("<!doctype html") || lead.starts_with("<html") || lead.starts_with("<head") ||
      lead.starts_with("<body") || lead.starts_with("<script"))
    return "text/html; charset=utf-8";
  if (starts("%PDF-")) return "application/pdf";
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("\x1a\x45\xdf\xa3")) return "video/webm";
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") return "video/mp4";
  if (starts("PK\x03\x04")) return "application/zip";
  if (starts("wOF2")) return "font/woff2";
  // Tab, line feed, form feed, carriage return and escape (0x1b) pass as text. The loop variable
  // is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count as control bytes.
  // An empty head ends as text/plain.
  for (unsigned char c : head)
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

namespace {

// Sunday comes first because weekday::c_encoding() counts from Sunday as 0.
const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Seconds since 1970 in UTC as an HTTP date; the names come from the tables, so the locale has no
// say. 784111777 gives "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::int64_t t) {
  using namespace std::chrono;
  const sys_seconds at{seconds{t}};
  // floor rather than truncation keeps times before 1970 on the right day: -1 is 23:59:59 on 31
  // Dec 1969.
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02lld:%02lld:%02lld GMT", kDays[weekday{day}.c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<long long>(hms.hours().count()),
                static_cast<long long>(hms.minutes().count()), static_cast<long long>(hms.seconds().count()));
  return buf;
}

// The reverse of httpDate, for this one form. The weekday's letters are not compared with the
// date, which follows from the other fields; nullopt makes sendFile treat the header as absent.
std::optional<std::int64_t> parseHttpDate(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters, fixed positions.
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':' || s[25] != ' ' || s.substr(26) != "GMT")
    return std::nullopt;
  // Takes digits alone, so a sign or a blank is refused. The length check above keeps s[i] in
  // range.
  auto num = [&](size_t at, size_t n, int& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int day, year, hh, mm, ss;
  if (!num(5, 2, day) || !num(12, 4, year) || !num(17, 2, hh) || !num(20, 2, mm) || !num(23, 2, ss)) return std::nullopt;
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (s.substr(8, 3) == kMonths[i]) month = i + 1;
  // A second of 60 is let through for leap seconds and counts as the first second of the next
  // minute.
  if (!month || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  // The first of the month plus the day's number: a day past the month's end
  // runs on into the next month, as the arithmetic always did.
  using namespace std::chrono;
  const sys_days first{std::chrono::year{year} / month / 1};
  // 31 Feb 2023 is 1 Feb plus 30 days, so 3 Mar. The 64-bit factor keeps the product from
  // overflowing an int.
  return (first + days{day - 1}).time_since_epoch().count() * std::int64_t{86400} + hh * 3600 + mm * 60 + ss;
}

// Turns a Range header into start and length pairs that lie inside the file, in the order asked
// and not merged. One malformed element voids the whole header, while a well-formed one past the
// end is just dropped. With size 1000, "bytes=0-99,-50,2000-" gives {0,100} and {950,50}. Returns
// nullopt also when nothing is left.
std::optional<std::vector<ByteRange>> parseRanges(std::string_view h, std::uint64_t size) {
  if (!h.starts_with("bytes=")) return std::nullopt;
  h.remove_prefix(6);
  std::vector<ByteRange> out;
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  auto number = [](std::string_view v, std::uint64_t& out) {
    // 19 digits fit in 64 bits whatever they are, so the sum below cannot overflow.
    if (v.empty() || v.size() > 19) return false;
    out = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  bool any = false;
  while (true) {
    size_t comma = h.find(',');
    std::string_view part = trim(h.substr(0, comma));
    if (!part.empty()) {
      any = true;
      size_t dash = part.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      std::string_view a = trim(part.substr(0, dash)), b = trim(part.substr(dash + 1));
      std::uint64_t first = 0, last = 0;
      if (a.empty()) {  // suffix: the last b bytes
        if (!number(b, last)) return std::nullopt;
        // A suffix of nothing, or of an empty file, holds no byte.
        if (last == 0 || size == 0) {
          if (comma == std::string_view::npos) break;
          h.remove_prefix(comma + 1);
          continue;
        }
        // A suffix longer than the file means the whole file: "-500" of 100 bytes gives {0,100}.
        if (last > size) last = size;
        out.push_back({size - last, last});
      } else {
        if (!number(a, first)) return std::nullopt;
        if (b.empty()) {
          // "500-" runs to the last byte. For an empty file size - 1 would wrap round, so last
          // stays 0 and the check against size below drops the range.
          last = size ? size - 1 : 0;
        } else {
          if (!number(b, last) || last < first) return std::nullopt;
          // An end past the file is cut: "90-200" of 100 bytes becomes 90 to 99, ten bytes.
          if (last >= size) last = size ? size - 1 : 0;
        }
        // Checked before the subtraction: with first inside the file, last is at least first, so
        // the length is at least 1.
        if (first < size) out.push_back({first, last - first + 1});
      }
    }
    if (comma == std::string_view::npos) break;
    h.remove_prefix(comma + 1);
  }
  if (!any || out.empty()) return std::nullopt;
  return out;
}

namespace {

// Works byte by byte; the five characters are ASCII, so multi-byte UTF-8 passes through whole.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A link to a name in the same folder: percent-encoded, and a name with ":"
// gets "./" so it never reads as a scheme.
std::string hrefFor(const std::string& name) {
  std::string enc = encodePath(name);
  std::string out;
  // A ":" left by encodePath could make "a:b" read as a scheme, and "?" or "#" would cut the name
  // off as a query or fragment.
  for (char c : enc) {
    if (c == ':') out += "%3A";
    else if (c == '?') out += "%3F";
    else if (c == '#') out += "%23";
    else out.push_back(c);
  }
  return out;
}

// The links are bare names relative to the folder, so they work because serveFile has already
// redirected to the address ending in "/".
void listFolder(Call& c, const std::string& dir) {
  auto entries = fs::listDir(dir);
  if (!entries) return errorOut(c.res, 500, "não consegui ler a pasta");
  std::sort(entries->begin(), entries->end(), [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
  std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : *entries) {
    // The slash sends the link of a subfolder straight to its final address, without the redirect.
    std::string name = e.name + (e.dir ? "/" : "");
    html += "<a href=\"" + hrefFor(name) + "\">" + htmlEscape(name) + "</a>\n";
  }
  html += "</pre>\n";
  c.res.status = 200;
  c.res.set_content(html, "text/html; charset=utf-8");
}

// Includes the "?" and comes from the raw target, so it is still encoded as the client sent it.
std::string queryPart(const httplib::Request& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q);
}

// The path is in decoded form and must be encoded again; the query was never decoded and is added
// as it is.
void redirect(Call& c, const std::string& path) {
  c.res.set_redirect(encodePath(path) + queryPart(c.req), 301);
}

// Streams ranges of an open file (and literal parts between them).
struct Piece {
  // A non-empty text takes precedence: len is then ignored.
  std::string text;              // literal bytes, or
  std::uint64_t start = 0, len = 0;  // a range of the file when text is empty and len > 0
};

// Sends the pieces in order as one body of exactly total bytes. Up to 256 KiB is read in full
// first, so a failed read can still become a 500. Anything larger is produced while it is being
// sent, when a failure can do no more than cut the answer short.
void streamPieces(Call& c, std::shared_ptr<fs::InFile> file, std::vector<Piece> pieces, const std::string& type) {
  std::uint64_t total = 0;
  for (const auto& p : pieces) total += p.text.empty() ? p.len : p.text.size();
  if (total <= 256 * 1024) {
    // Small answers go out in one piece, head and body together.
    std::string body;
    body.reserve(static_cast<size_t>(total));
    for (const auto& p : pieces) {
      if (!p.text.empty()) {
        body += p.text;
        continue;
      }
      size_t start = body.size();
      body.resize(start + static_cast<size_t>(p.len));
      size_t done = 0;
      // A read may give fewer bytes than asked, so it repeats until the range is full. Zero bytes
      // here means the file has become shorter, and without that check the loop would not end.
      while (done < p.len) {
        auto got = file->readAt(p.start + done, body.data() + start + done, static_cast<size_t>(p.len - done));
        if (!got || *got == 0) return errorOut(c.res, 500, "não consegui ler o arquivo");
        done += *got;
      }
    }
    c.res.set_content(body, type.c_str());
    return;
  }
  // httplib calls the provider after this function has returned, so both the pieces and the open
  // file must be owned by the lambda.
  auto shared = std::make_shared<std::vector<Piece>>(std::move(pieces));
  c.res.set_content_provider(
      static_cast<size_t>(total), type.c_str(),
      [file, shared](size_t offset, size_t length, httplib::DataSink& sink) {
        // Find the piece that holds offset and send up to 64 KiB from it.
        std::uint64_t at = 0;
        // at is where the piece begins in the answer. With 100 bytes of text followed by a range
        // starting at 2000, offset 1100 falls in the second piece with at 100, so inside is 1000
        // and reading starts at 3000 in the file.
        for (const auto& p : *shared) {
          std::uint64_t plen = p.text.empty() ? p.len : p.text.size();
          if (offset < at + plen) {
            std::uint64_t inside = offset - at;
            size_t n = static_cast<size_t>(std::min<std::uint64_t>({plen - inside, length, 65536}));
            if (!p.text.empty()) return sink.write(p.text.data() + inside, n);
            std::string buf(n, '\0');
            auto got = file->readAt(p.start + inside, buf.data(), n);
            if (!got || *got == 0) return false;  // the file shrank or failed: end the answer
            // Passes on what was really read; httplib asks again from the offset reached, so a
            // short read loses nothing.
            return sink.write(buf.data(), *got);
          }
          at += plen;
        }
        return false;
      });
}

// The conditional headers come before the ranges, so a 412 or 304 is decided before any part of
// the body is prepared.
void sendFile(Call& c, std::shared_ptr<fs::InFile> file, const std::string& name, const ServeOptions& opt) {
  const fs::FileInfo& info = file->info();
  std::string type = contentTypeByExt(name);
  if (type.empty()) {
    char head[512];
    auto n = file->readAt(0, head, sizeof head);
    // A failed read counts as an empty head, which gives text/plain.
    type = sniffContentType(std::string_view(head, n ? *n : 0));
  }
  // Without a positive mtime there is no date to offer, and the conditionals below are skipped
  // too. Set this early, the header also goes out with a 304.
  if (info.mtime > 0) replaceHeader(c.res, "Last-Modified", httpDate(info.mtime));
  replaceHeader(c.res, "Accept-Ranges", "bytes");

  bool getOrHead = c.req.method == "GET" || c.req.method == "HEAD";
  if (opt.conditionals && info.mtime > 0) {
    // A missing header reads as "" and does not parse, so it sets no condition; the same holds for
    // a malformed date.
    if (auto ius = parseHttpDate(c.req.get_header_value("If-Unmodified-Since")); ius && info.mtime > *ius) {
      c.res.status = 412;
      return;
    }
    // If-None-Match takes precedence over If-Modified-Since in HTTP, so its presence sets the date
    // test aside.
    if (getOrHead && !c.req.has_header("If-None-Match")) {
      if (auto ims = parseHttpDate(c.req.get_header_value("If-Modified-Since")); ims && info.mtime <= *ims) {
        c.res.status = 304;
        return;
      }
    }
  }

  std::string range = c.req.get_header_value("Range");
  if (!range.empty() && getOrHead) {
    // If-Range with a date: the ranges hold only for an unchanged file.
    std::string ifRange = c.req.get_header_value("If-Range");
    // The date must match exactly. An entity tag does not parse as a date, so it leads to the
    // whole file with 200.
    bool rangeOK = ifRange.empty() || (parseHttpDate(ifRange) && *parseHttpDate(ifRange) == info.mtime);
    if (rangeOK) {
      auto ranges = parseRanges(range, info.size);
      if (!ranges) {
        // The form with "*" tells the client the real size, so it can ask again within it.
        c.res.set_header("Content-Range", "bytes */" + std::to_string(info.size));
        return errorOut(c.res, 416, "intervalo inválido");
      }
      std::uint64_t sum = 0;
      for (const auto& r : *ranges) sum += r.length;
      // Overlapping or repeated ranges can add up to more than the file: "0-,0-" of 1000 bytes
      // asks for 2000. Such a request falls through to the whole file with 200.
      if (sum <= info.size) {
        c.res.status = 206;
        if (ranges->size() == 1) {
          const ByteRange& r = ranges->front();
          // The last position is inclusive, hence the minus 1: start 0 and length 100 of 1000
          // bytes read "bytes 0-99/1000".
          c.res.set_header("Content-Range", "bytes " + std::to_string(r.start) + "-" +
                                                std::to_string(r.start + r.length - 1) + "/" +
                                                std::to_string(info.size));
          return streamPieces(c, file, {Piece{"", r.start, r.length}}, type);
        }
        // Random, so that the separator is very unlikely to occur inside the file's own bytes.
        std::string boundary = randomHex(16);
        std::vector<Piece> pieces;
        for (size_t i = 0; i < ranges->size(); ++i) {
          const ByteRange& r = (*ranges)[i];
          // The line break before "--" belongs to the separator and not to the data of the part
          // before it, so the first part goes without.
          std::string head = (i ? "\r\n" : "") + std::string("--") + boundary + "\r\nContent-Type: " + type +
                             "\r\nContent-Range: bytes " + std::to_string(r.start) + "-" +
                             std::to_string(r.start + r.length - 1) + "/" + std::to_string(info.size) + "\r\n\r\n";
          pieces.push_back(Piece{head, 0, 0});
          if (r.length) pieces.push_back(Piece{"", r.start, r.length});
        }
        pieces.push_back(Piece{"\r\n--" + boundary + "--\r\n", 0, 0});
        return streamPieces(c, file, std::move(pieces), "multipart/byteranges; boundary=" + boundary);
      }
    }
  }
  c.res.status = 200;
  // An empty file has no bytes to describe as a piece, so it is answered directly.
  if (info.size == 0) {
    c.res.set_content("", type.c_str());
    return;
  }
  streamPieces(c, file, {Piece{"", 0, info.size}}, type);
}

}  // namespace

// Tells file, folder and missing name apart by the result of one open, then lets the trailing
// slash decide: folders need it and files must not have it.
void serveFile(Call& c, const std::string& root, const ServeOptions& opt) {
  const std::string& path = c.req.path;
  // "/" leaves rel empty, which stands for the root itself. Trailing slashes are dropped for the
  // disk; path keeps them for the checks below.
  std::string rel = path.size() > 1 ? path.substr(1) : std::string();
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  for (char& ch : rel)
    if (ch == '/') ch = fs::separator();
  std::string full = rel.empty() ? root : fs::join(root, rel);
  auto f = fs::InFile::open(full);
  if (!f) {
    if (f.error().kind == fs::OpenFail::notFound) return errorOut(c.res, 404, "não encontrado");
    if (f.error().kind != fs::OpenFail::isDir) return errorOut(c.res, 500, "não consegui ler o arquivo");
    // A folder.
    if (!path.ends_with("/")) return redirect(c, path + "/");
    // The name "index.html" is passed on in place of the request path, which ends in "/" and would
    // give no content type.
    auto index = fs::InFile::open(fs::join(full, "index.html"));
    if (index) return sendFile(c, std::make_shared<fs::InFile>(std::move(*index)), "index.html", opt);
    return listFolder(c, full);
  }
  // "/a.txt/" was opened as "a.txt" because its slash had been removed; under that address the
  // relative links of a page would resolve one level too deep.
  if (path.ends_with("/")) return errorOut(c.res, 404, "não encontrado");
  sendFile(c, std::make_shared<fs::InFile>(std::move(*f)), path, opt);
}

}  // namespace qm
