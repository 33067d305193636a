/*
 * Thin socket calls for test servers that run their own accept and select loop, with two process
 * measurements beside them. A listener takes a free loopback port, accepted sockets are polled
 * together by waitReadable, and data moves through recvSome and sendSome. Sockets travel as Sock
 * values, with kNoSock for failure, and the caller closes each one through closeSock.
 */
#include "tests/server/rawsock.h"

#include <algorithm>

// More sockets than select's default 64 wait at once.
#define FD_SETSIZE 512
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>

#include "common/win/handle.h"

namespace qm::test::rawsock {

namespace {
void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
SOCKET sock(Sock s) { return static_cast<SOCKET>(s); }
}  // namespace

// Port 0 is bound, so the system picks a free one and getsockname tells which. The port argument
// is written on success alone.
Sock listenLoopback(int& port) {
  startWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSock;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 128) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::closesocket(s);
    return kNoSock;
  }
  port = ntohs(a.sin_port);
  return static_cast<Sock>(s);
}

Sock acceptOne(Sock listener) {
  SOCKET s = ::accept(sock(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSock : static_cast<Sock>(s);
}

void waitReadable(const std::vector<Sock>& socks, std::vector<bool>& readable, int ms) {
  fd_set fds;
  FD_ZERO(&fds);
  for (Sock s : socks) FD_SET(sock(s), &fds);
  // Cleared before the wait, so a time-out or a failed select leaves every entry false.
  readable.assign(socks.size(), false);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (::select(0, &fds, nullptr, nullptr, &tv) <= 0) return;
  for (size_t i = 0; i < socks.size(); ++i) readable[i] = FD_ISSET(sock(socks[i]), &fds) != 0;
}

// Zero means the peer closed its side; a negative value is an error.
long recvSome(Sock s, char* buf, size_t n) { return ::recv(sock(s), buf, static_cast<int>(n), 0); }

// Returns the bytes taken, possibly fewer than given, 0 when the send buffer is full, and a
// negative value on failure.
long sendSome(Sock s, std::string_view d) {
  // Non-blocking for this one send only: reads elsewhere still wait.
  u_long on = 1, off = 0;
  ::ioctlsocket(sock(s), FIONBIO, &on);
  int n = ::send(sock(s), d.data(), static_cast<int>(std::min<size_t>(d.size(), 1u << 30)), 0);
  // Read before the mode is switched back, since that call may replace the last error.
  int err = n < 0 ? ::WSAGetLastError() : 0;
  ::ioctlsocket(sock(s), FIONBIO, &off);
  if (n < 0 && err == WSAEWOULDBLOCK) return 0;
  return n;
}

void closeSock(Sock s) { ::closesocket(sock(s)); }

int threadsNow() {
  AutoHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap) return -1;
  THREADENTRY32 te{};
  // Thread32First fails unless the size is filled in.
  te.dwSize = sizeof te;
  int n = 0;
  // The snapshot covers the threads of the whole system, so they are filtered by owner.
  DWORD me = GetCurrentProcessId();
  for (BOOL ok = Thread32First(snap.get(), &te); ok; ok = Thread32Next(snap.get(), &te))
    if (te.th32OwnerProcessID == me) ++n;
  return n;
}

// Kernel and user time of all threads together, so it can grow faster than the clock. 25000000
// units give 2.5 s; -1 means the query failed.
double cpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
  auto secs = [](const FILETIME& f) {
    return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;  // 100 ns units
  };
  return secs(kernel) + secs(user);
}

}  // namespace qm::test::rawsock
