#include "server/sockopts.h"

namespace qm {
void listenSocketOptions(socket_t sock) {
  int yes = 1;
  // SO_REUSEADDR only lets a restart reuse a port in TIME_WAIT; unlike
  // SO_REUSEPORT it never lets two listeners share one port.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}
}  // namespace qm
