#pragma once
// What "/api/fetch" may reach: only public addresses, never the user's own
// computer or local network. Addresses are byte strings of 4 (IPv4) or 16
// (IPv6) bytes in network order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm {

// Whether an address may be contacted: false for loopback, private, link-local,
// site-local, multicast, and every other special-purpose range that is not
// globally reachable; an IPv4 address carried in an IPv6 form (compatible,
// mapped, translated, NAT64, 6to4) is judged as that IPv4 address. The
// addresses of testPublic (bytes) count as public (test builds only: every
// peer is on loopback).
bool publicIP(std::string_view addr, const std::vector<std::string>& testPublic = {});
// The addresses of a comma-separated list of IP literals, as bytes (what
// does not parse is left out).
std::vector<std::string> parseIPList(std::string_view text);

// An IP literal (dotted IPv4, or IPv6 with or without brackets) as bytes.
std::optional<std::string> parseIP(std::string_view text);
// The text form of an address (IPv6 uncompressed, without brackets).
std::string ipText(std::string_view addr);

struct FetchTarget {
  std::string url;   // the address as curl's URL API writes it back
  std::string host;  // lower case, without brackets
};
// The address the page asked for, when it may be tried: the errors are the
// page's 400 texts. testPublic as for publicIP.
Result<FetchTarget> fetchURLAllowed(std::string_view text, const std::vector<std::string>& testPublic = {});

// The name of the fetched file when Content-Disposition parses: its
// "filename*" (UTF-8, percent-decoded), else its "filename"; otherwise the
// last non-empty element of the final address's path. Never a folder: only
// what follows the last "/" or "\", without control characters or a drive
// prefix, invalid UTF-8 replaced; a server's name that leaves nothing, "."
// or ".." gives way to the path's element, and that to "".
std::string fetchFileName(std::string_view contentDisposition, std::string_view finalURL);
// text percent-encoded as one URL path segment.
std::string pathSegmentEscape(std::string_view text);

}  // namespace qm
