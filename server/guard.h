#pragma once
// The checks in front of every API route: the Host must name the loopback by
// "127.0.0.1" or "localhost", and the request must carry the run's token in
// the "X-OV-Token" header or as the first "t" query value.
#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace qm {

// The host part of a Host header value ("[::1]:80" -> "::1"; no port: the whole value).
std::string hostOfHostHeader(std::string_view value);
bool hostValueOK(std::string_view hostHeader);
bool hostOK(const httplib::Request& req);
// Byte-for-byte comparison whose time does not depend on where the texts differ.
bool sameSecret(std::string_view a, std::string_view b);
bool tokenOK(const httplib::Request& req, std::string_view token);

}  // namespace qm
