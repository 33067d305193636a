#pragma once
// Safe downloads: a streamed GET into a file with progress, the SHA-256 of a
// file, and the digest that a release's published checksum list gives for it.
// Nothing here keeps state; any task may call these at the same time.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm {

// Fraction of the announced length received so far, 0 to 1.
using ProgressFn = std::function<void(double)>;

// GETs url (30 minutes at most) and streams the body into dest. A status
// other than 200 is "HTTP %d" and leaves dest untouched. Progress is reported
// after each piece when the answer announced a length. On a failure after
// dest was created the partial file stays; the caller decides about it.
Status downloadFile(const std::string& url, const std::string& dest, const ProgressFn& progress = nullptr);

// The file's digest as 64 lowercase hexadecimal digits.
Result<std::string> sha256File(const std::string& path);

// The digest that the list "checksums.sha256" beside url gives for url's file
// name, in lower case. An address that plainURL refuses is "endereço inválido".
Result<std::string> officialChecksum(const std::string& url);

// url as curl's URL reader writes it back (scheme and host in lower case, no
// default port, no fragment), so that addresses can be compared as the client
// will request them; nullopt when it does not parse, or when its path holds a
// dot segment ("." or "..", also percent-encoded), an encoded slash or
// backslash, or a backslash: the folder such a path names is not the one its
// text shows.
std::optional<std::string> plainURL(std::string_view url);

// The digest that a checksum list's text gives for name, or nullopt.
std::optional<std::string> checksumFromList(std::string_view list, std::string_view name);

}  // namespace qm
