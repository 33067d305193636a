/*
 * Fetches a file, hashes it, and looks up the digest that a published list gives for it; nothing
 * here compares the two digests. officialChecksum passes the address through plainURL, reads the
 * list that lies beside the file and lets checksumFromList pick the line. downloadFile and
 * sha256File work piece by piece, so neither gathers the whole file in memory. Errors come back as
 * results that carry the text of the step that failed.
 */
#include "server/download.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <vector>

#include "common/filestream.h"
#include "common/httpclient.h"
#include "common/sha256stream.h"
#include "common/utf.h"

namespace qm {

namespace {

constexpr size_t kListLimit = 1 << 20;  // the checksum list is read up to 1 MiB
constexpr size_t kHashChunk = 256 * 1024;

// The parts of a line between runs of white space, none of them empty. They are views into line,
// whose text must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// "." or ".." once percent-decoded.
bool dotSegment(std::string_view seg) {
  std::string d;
  for (size_t i = 0; i < seg.size(); ++i) {
    // Only an encoded dot is decoded, since no other sequence can make a dot segment: "%2E."
    // becomes ".." and is caught, while "%2" at the end stays as written.
    if (seg[i] == '%' && i + 2 < seg.size() && seg[i + 1] == '2' && (seg[i + 2] == 'e' || seg[i + 2] == 'E')) {
      d.push_back('.');
      i += 2;
    } else {
      d.push_back(seg[i]);
    }
  }
  return d == "." || d == "..";
}

}  // namespace

std::optional<std::string> plainURL(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  std::string text(url);
  // The path as written: the reader would otherwise take dot segments away.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart p, unsigned flags) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u.get(), p, &v, flags) != CURLUE_OK || !v) return std::nullopt;
    std::string out = v;
    curl_free(v);
    return out;
  };
  auto path = part(CURLUPART_PATH, 0);
  if (!path) return std::nullopt;
  std::string lower = asciiLower(*path);
  // An encoded separator would stay inside one segment in the check below: "a%2F.." does not equal
  // "..", though a server may split it there.
  if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos ||
      lower.find('\\') != std::string::npos)
    return std::nullopt;
  // The "<=" also visits the empty segment after a final slash; from then becomes size + 1 and the
  // loop ends.
  for (size_t from = 0; from <= path->size();) {
    size_t slash = path->find('/', from);
    if (slash == std::string::npos) slash = path->size();
    if (dotSegment(std::string_view(*path).substr(from, slash - from))) return std::nullopt;
    from = slash + 1;
  }
  auto host = part(CURLUPART_HOST, 0);
  // Only the host is put in lower case and written back; the case of the path can matter to the
  // server.
  if (!host || curl_url_set(u.get(), CURLUPART_HOST, asciiLower(*host).c_str(), 0) != CURLUE_OK) return std::nullopt;
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return part(CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

Status downloadFile(const std::string& url, const std::string& dest, const ProgressFn& progress) {
  HttpClient cli = safeHTTP(std::chrono::minutes(30));
  std::optional<OutStream> out;
  std::int64_t total = -1;
  std::int64_t got = 0;
  // The piece callback uses out unchecked, so it relies on the head callback having created the
  // file first.
  auto head = cli.get(
      url,
      [&](const HttpHead& h) -> Status {
        if (h.status != 200) return fail("HTTP " + std::to_string(h.status));
        auto f = OutStream::create(dest, 0666);
        if (!f) return fail(f.error());
        out.emplace(std::move(*f));
        total = h.length;
        return {};
      },
      [&](std::string_view piece) -> Result<bool> {
        if (Status st = out->write(piece); !st) return fail(st.error());
        got += static_cast<std::int64_t>(piece.size());
        // The test skips an unknown length (-1) and a division by zero. With 200 of 800 bytes
        // received, progress gets 0.25.
        if (total > 0 && progress) progress(static_cast<double>(got) / static_cast<double>(total));
        return true;
      });
  // The file is closed whatever the transfer's outcome. A transfer error is reported first, but
  // after a good transfer a failed close still makes the download fail.
  Status closed = out ? out->close() : Status{};
  if (!head) return fail(head.error());
  return closed;
}

Result<std::string> sha256File(const std::string& path) {
  auto in = InStream::open(path);
  if (!in) return fail(in.error());
  Sha256Stream hash;
  std::vector<char> buf(kHashChunk);
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    hash.update(std::string_view(buf.data(), *n));
  }
  return hash.hexDigest();
}

std::optional<std::string> checksumFromList(std::string_view list, std::string_view name) {
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    if (end == std::string_view::npos) end = list.size();
    std::vector<std::string_view> f = fields(list.substr(pos, end - pos));
    pos = end + 1;
    // A line counts only with exactly two fields, digest and name, so a name that holds a blank
    // never matches.
    if (f.size() != 2) continue;
    std::string_view file = f[1];
    if (!file.empty() && file.front() == '*') file.remove_prefix(1);
    if (file != name || f[0].size() != 64) continue;
    return asciiLower(f[0]);
  }
  return std::nullopt;
}

Result<std::string> officialChecksum(const std::string& given) {
  // The list is read from the folder the archive is requested from.
  std::optional<std::string> plain = given.starts_with("https://") ? plainURL(given) : std::nullopt;
  if (!plain) return fail("endereço inválido");
  const std::string& url = *plain;
  // For a path ending in "/v1/a.zip" the name is "a.zip" and the list is "/v1/checksums.sha256" on
  // the same host.
  size_t slash = url.rfind('/');
  if (slash == std::string::npos || !url.starts_with("https://")) return fail("endereço inválido");
  std::string name = url.substr(slash + 1);
  std::string listURL = url.substr(0, slash) + "/checksums.sha256";
  HttpClient cli = safeHTTP(std::chrono::seconds(30));
  auto list = cli.getText(listURL, kListLimit);
  if (!list) return fail(list.error());
  if (list->head.status != 200)
    return fail("lista de conferência indisponível (HTTP " + std::to_string(list->head.status) + ")");
  // The limit may cut the last line short; a cut line is not a full entry.
  std::string_view text = list->body;
  // A body of exactly the limit is treated as cut: what follows the last line feed is dropped, and
  // without a line feed nothing is left.
  if (text.size() == kListLimit) {
    size_t nl = text.rfind('\n');
    text = nl == std::string_view::npos ? std::string_view() : text.substr(0, nl + 1);
  }
  if (auto sum = checksumFromList(text, name)) return *sum;
  return fail("pacote não está na lista oficial de conferência");
}

}  // namespace qm
