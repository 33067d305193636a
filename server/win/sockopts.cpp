/*
 * Reserves the listening port: no other socket can bind it meanwhile.
 */
#include "server/sockopts.h"

namespace qm {
void listenSocketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&yes), sizeof yes);
}
}  // namespace qm
