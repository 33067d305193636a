/*
 * Plain blocking TCP connections to a loopback port, for tests that must control the bytes and the
 * waiting themselves. A connection is made in the constructor, written with send, and collected
 * with read, which remembers a closed peer between calls. A separate helper opens many
 * non-blocking connections at once and counts how many complete before a deadline. Both start
 * Winsock first and share the select wait and the deadline arithmetic.
 */
#include "tests/server/rawconn.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace qm::test {

namespace {

using Clock = std::chrono::steady_clock;

// The static's initialiser runs once, even with several threads calling. If it fails, socket()
// later returns INVALID_SOCKET.
void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

SOCKET sock(std::intptr_t s) { return static_cast<SOCKET>(s); }

// Waits until s is readable (read) or connected (!read); false on time-out.
bool ready(SOCKET s, bool read, long ms) {
  // Windows reports a failed non-blocking connect in the error set, not the write set. A true
  // result can therefore mean failure, and the caller must ask for the outcome.
  fd_set fds, errs;
  FD_ZERO(&fds);
  FD_ZERO(&errs);
  FD_SET(s, &fds);
  FD_SET(s, &errs);
  // 1500 ms becomes 1 s and 500000 µs.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  int r = ::select(0, read ? &fds : nullptr, read ? nullptr : &fds, &errs, &tv);
  return r > 0;
}

// Clamped at zero, so a passed deadline makes select poll once instead of getting a negative time.
long msLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<long>(left) : 0;
}

}  // namespace

RawConn::RawConn(int port) {
  startWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = loopback(port);
  if (s != INVALID_SOCKET && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    s = INVALID_SOCKET;
  }
  sock_ = static_cast<std::intptr_t>(s);
}

RawConn::~RawConn() {
  if (connected()) ::closesocket(sock(sock_));
}

bool RawConn::connected() const { return sock(sock_) != INVALID_SOCKET; }

bool RawConn::send(std::string_view data) {
  while (!data.empty()) {
    // Capped at 1 MiB, so the length fits the int that send takes; a partial send goes round again
    // with the rest.
    int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
    int n = ::send(sock(sock_), data.data(), chunk, 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string RawConn::read(std::chrono::milliseconds within, const std::function<bool(const std::string&)>& done) {
  std::string out;
  auto end = Clock::now() + within;
  // The predicate is tried before any waiting, so one that accepts the text so far returns at
  // once. Without a predicate, reading goes on until time-out or close.
  while (!closed_ && !(done && done(out))) {
    if (!ready(sock(sock_), true, msLeft(end))) break;
    char buf[16384];
    int n = ::recv(sock(sock_), buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int connectedWithin(int port, int n, std::chrono::milliseconds within) {
  startWinsock();
  std::vector<SOCKET> socks;
  sockaddr_in a = loopback(port);
  for (int i = 0; i < n; ++i) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) break;
    u_long nonblocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
      ::closesocket(s);
      continue;
    }
    socks.push_back(s);
  }
  std::vector<bool> done(socks.size());
  int connected = 0;
  auto end = Clock::now() + within;
  do {
    for (size_t i = 0; i < socks.size(); ++i) {
      if (done[i] || !ready(socks[i], false, 0)) continue;
      int err = 0;
      int len = sizeof err;
      ::getsockopt(socks[i], SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      // Marked for success and failure alike, so no socket is examined twice.
      done[i] = true;
      if (err == 0) ++connected;
    }
    // A refused connection keeps this from being reached, and the loop then runs to the deadline.
    if (connected == static_cast<int>(socks.size())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < end);
  for (SOCKET s : socks) ::closesocket(s);
  return connected;
}

}  // namespace qm::test
