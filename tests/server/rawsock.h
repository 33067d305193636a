#pragma once
// The few socket calls the raw test peers need, one implementation in posix/
// and one in win/. Sockets travel as integers; kNoSock is none.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qm::test::rawsock {

using Sock = std::intptr_t;
constexpr Sock kNoSock = -1;

// A socket listening on 127.0.0.1 on a port the system chose (set in port).
Sock listenLoopback(int& port);
// The next connection waiting on a listening socket, or kNoSock.
Sock acceptOne(Sock listener);
// Waits up to ms for any socket of socks to be readable (or closed); sets
// readable[i] for each that is.
void waitReadable(const std::vector<Sock>& socks, std::vector<bool>& readable, int ms);
// What one receive got: bytes (> 0), 0 when the peer closed, < 0 on an error.
long recvSome(Sock s, char* buf, size_t n);
// Sends what the socket takes of d now, without waiting: the bytes taken
// (0 when it is full), < 0 when the peer is gone. (Under Wine a send that
// waits for a peer that stopped reading is not ended by the peer's reset.)
long sendSome(Sock s, std::string_view d);
void closeSock(Sock s);
// The threads of this process right now.
int threadsNow();
// The processor time this process has used so far (user and system), in seconds.
double cpuSeconds();

}  // namespace qm::test::rawsock
