#pragma once
// A file server rooted at a folder: content types, Last-Modified, conditional
// requests, byte ranges, folder redirects, index.html and folder listings.
// Files are read through fs::InFile, which never blocks a replace.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"

namespace qm {

// Sets a header, dropping any earlier value of it (Response::set_header adds).
void replaceHeader(httplib::Response& res, const std::string& key, const std::string& value);

// The content type of a file name by its extension; "" when the table has none.
std::string contentTypeByExt(std::string_view name);
// The content type of content by its first bytes.
std::string sniffContentType(std::string_view head);

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string httpDate(std::int64_t unixSeconds);
// The IMF-fixdate form above; nullopt for anything else.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

struct ByteRange {
  std::uint64_t start = 0, length = 0;
};
// The ranges of a "Range" header for a body of size bytes; nullopt when the
// header is malformed or no range is satisfiable (answer 416). Ranges that
// start past the end are dropped.
std::optional<std::vector<ByteRange>> parseRanges(std::string_view header, std::uint64_t size);

struct ServeOptions {
  // Answer If-Modified-Since, If-None-Match and If-Unmodified-Since; when
  // false they are ignored and the file is always sent whole.
  bool conditionals = true;
};

// Serves the request's own path (c.req.path, clean, case kept) under root.
void serveFile(Call& c, const std::string& root, const ServeOptions& opt);

}  // namespace qm
