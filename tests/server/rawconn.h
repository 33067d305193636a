#pragma once
// A bare TCP connection to the loopback server, for requests that cpp-httplib's
// client would not send: lines without an end, pipelined requests, bodies the
// server leaves unread. Implemented in posix/ and win/.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qm::test {

class RawConn {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it did.
  explicit RawConn(int port);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool connected() const;
  // Sends all of data; false once the peer has closed or reset the connection.
  bool send(std::string_view data);
  // What arrives until the peer ends the connection, done(text so far) holds,
  // or `within` has passed.
  std::string read(std::chrono::milliseconds within, const std::function<bool(const std::string&)>& done = {});
  // The peer's end of the connection (close or reset) was seen by read().
  bool closed() const { return closed_; }

 private:
  std::intptr_t sock_;
  bool closed_ = false;
};

// Opens n connections to 127.0.0.1:port at once, sending nothing, and counts
// those whose handshake completed within `within`; then closes them all.
int connectedWithin(int port, int n, std::chrono::milliseconds within);

}  // namespace qm::test
