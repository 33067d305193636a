/*
 * Turns a host name into raw IPv4 and IPv6 address bytes through the system resolver, starting
 * Winsock on the first call.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/utf.h"
#include "server/resolve.h"

namespace qm {

// The strings hold binary addresses in network order, 4 or 16 bytes long, so the length tells the
// family.
Result<std::vector<std::string>> systemResolve(const std::string& host) {
  // The result is remembered: a failed start is not retried by later calls.
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  if (!started) return fail("endereço não encontrado (rede indisponível)");
  ADDRINFOW hints{};
  // Without a socket type the same address could come back several times.
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  int rc = GetAddrInfoW(wide(host).c_str(), nullptr, &hints, &list);
  if (rc != 0) return fail("endereço não encontrado (código " + std::to_string(rc) + ")");
  std::vector<std::string> out;
  for (ADDRINFOW* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET)
      out.emplace_back(reinterpret_cast<const char*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr), 4);
    else if (a->ai_family == AF_INET6)
      out.emplace_back(reinterpret_cast<const char*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr), 16);
  }
  FreeAddrInfoW(list);
  return out;
}

}  // namespace qm
