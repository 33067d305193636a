#pragma once
#include <httplib.h>

namespace qm {
// Options of the listening socket: never share a port another program holds
// (no SO_REUSEPORT natively, exclusive use on Windows).
void listenSocketOptions(socket_t sock);
}  // namespace qm

namespace qm {
// cpp-httplib's server closes its listening socket only when it stops
// serving; this one also closes a socket that was bound but never served.
class HttpServer : public httplib::Server {
 public:
  ~HttpServer() override { closeListener(); }
  void closeListener() {
    socket_t s = svr_sock_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) httplib::detail::close_socket(s);
  }
};
}  // namespace qm
