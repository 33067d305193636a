/*
 * Wraps POSIX socket calls behind the Sock type and reads the test process's own thread count and
 * CPU time. A listener from listenLoopback goes to acceptOne, and the sockets then pass through
 * waitReadable, recvSome and sendSome until closeSock.
 */
#include "tests/server/rawsock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace qm::test::rawsock {

// The address leaves the port at zero, so the system picks a free one and getsockname reads it
// back. On failure port keeps its old value.
Sock listenLoopback(int& port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return kNoSock;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 128) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return kNoSock;
  }
  port = ntohs(a.sin_port);
  return s;
}

Sock acceptOne(Sock listener) {
  int s = ::accept(static_cast<int>(listener), nullptr, nullptr);
  return s < 0 ? kNoSock : s;
}

void waitReadable(const std::vector<Sock>& socks, std::vector<bool>& readable, int ms) {
  std::vector<pollfd> p;
  for (Sock s : socks) p.push_back({static_cast<int>(s), POLLIN, 0});
  readable.assign(socks.size(), false);
  if (::poll(p.data(), p.size(), ms) <= 0) return;
  // Any event counts, also a hang-up or an error, so that the next recvSome reports it.
  for (size_t i = 0; i < p.size(); ++i) readable[i] = p[i].revents != 0;
}

long recvSome(Sock s, char* buf, size_t n) {
  ssize_t r;
  do r = ::recv(static_cast<int>(s), buf, n, 0);
  while (r < 0 && errno == EINTR);
  return static_cast<long>(r);
}

// Does not block: 0 means the send buffer is full, a negative value is an error, and a short count
// leaves the rest to the caller.
long sendSome(Sock s, std::string_view d) {
  ssize_t n;
  do n = ::send(static_cast<int>(s), d.data(), d.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return static_cast<long>(n);
}

void closeSock(Sock s) { ::close(static_cast<int>(s)); }

int threadsNow() {
  // Linux lists the count here as "Threads:" and a number; stoi skips the blank between them.
  // Without that line the result is -1.
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// User plus system time of all threads since the process began, so a cost is the difference
// between two calls.
double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

}  // namespace qm::test::rawsock
