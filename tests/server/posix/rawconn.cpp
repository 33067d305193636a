/*
 * Talks to a loopback port over bare TCP, so a test decides which bytes go out and when. The
 * constructor connects, or leaves sock_ at -1 for connected to report; send and read then share
 * that socket until the destructor closes it. Once read has seen the peer end, closed_ makes later
 * reads return at once. connectedWithin uses sockets of its own.
 */
#include "tests/server/rawconn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace qm::test {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Never negative, because poll takes a negative timeout as no limit.
int msLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

RawConn::RawConn(int port) : sock_(::socket(AF_INET, SOCK_STREAM, 0)) {
  if (sock_ < 0) return;
  sockaddr_in a = loopback(port);
  if (::connect(static_cast<int>(sock_), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(static_cast<int>(sock_));
    sock_ = -1;
  }
}

RawConn::~RawConn() {
  if (sock_ >= 0) ::close(static_cast<int>(sock_));
}

bool RawConn::connected() const { return sock_ >= 0; }

bool RawConn::send(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; a SIGPIPE would end the test
    // program.
    ssize_t n = ::send(static_cast<int>(sock_), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Returns what has arrived when done accepts it, the peer ends or time runs out. The deadline is
// set once, so data that trickles in does not extend it. Without done, it reads until one of the
// other two.
std::string RawConn::read(std::chrono::milliseconds within, const std::function<bool(const std::string&)>& done) {
  std::string out;
  auto end = Clock::now() + within;
  while (!closed_ && !(done && done(out))) {
    pollfd p{static_cast<int>(sock_), POLLIN, 0};
    int r = ::poll(&p, 1, msLeft(end));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[16384];
    ssize_t n = ::recv(static_cast<int>(sock_), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is an orderly end and a negative value an error such as a reset; both count as closed.
    if (n <= 0) {
      closed_ = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int connectedWithin(int port, int n, std::chrono::milliseconds within) {
  std::vector<int> socks;
  sockaddr_in a = loopback(port);
  for (int i = 0; i < n; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) break;
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
    // EINPROGRESS is the normal answer of a non-blocking connect; the loop below learns the
    // outcome.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      ::close(s);
      continue;
    }
    socks.push_back(s);
  }
  std::vector<bool> done(socks.size());
  int connected = 0;
  auto end = Clock::now() + within;
  do {
    for (size_t i = 0; i < socks.size(); ++i) {
      if (done[i]) continue;
      pollfd p{socks[i], POLLOUT, 0};
      if (::poll(&p, 1, 0) != 1) continue;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(socks[i], SOL_SOCKET, SO_ERROR, &err, &len);
      // A failed connect also ends the wait, so SO_ERROR decides whether this socket counts.
      // Either way it is not polled again.
      done[i] = true;
      if (err == 0) ++connected;
    }
    if (connected == static_cast<int>(socks.size())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < end);
  // Closed only now, so that all the connections are open at the same time.
  for (int s : socks) ::close(s);
  return connected;
}

}  // namespace qm::test
