/*
 * Looks a host name up with getaddrinfo and returns each IPv4 or IPv6 address as its raw bytes, so
 * a caller tells the family by the length.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "server/resolve.h"

namespace qm {

Result<std::vector<std::string>> systemResolve(const std::string& host) {
  addrinfo hints{};
  // With one socket type set, an address is not listed again for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return fail(std::string("endereço não encontrado (") + gai_strerror(rc) + ")");
  std::vector<std::string> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET)
      out.emplace_back(reinterpret_cast<const char*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr), 4);
    else if (a->ai_family == AF_INET6)
      out.emplace_back(reinterpret_cast<const char*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr), 16);
  }
  freeaddrinfo(list);
  return out;
}

}  // namespace qm
