#include "tests/server/rawruntime.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/server/rawsock.h"

namespace qm::test {

using namespace rawsock;
using Clock = std::chrono::steady_clock;

struct RawRuntime::Impl {
  Script script;
  int port = 0;
  Sock listener = kNoSock;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0}, open{0};
  std::thread loop;

  struct Conn {
    Sock s;
    std::string head;
    bool answering = false;  // the request's head is in
    size_t next = 0;         // the next piece to send
    std::string out;         // what the socket has not taken yet of the piece being sent
    Clock::time_point due;
    bool readable = false;  // in this round's wait
  };

  void run() {
    std::vector<Conn> conns;
    while (!stop) {
      // A connection that takes no body is not read once its head is in.
      auto polled = [&](const Conn& c) { return script.readsBody || !c.answering; };
      std::vector<Sock> socks{listener};
      for (const auto& c : conns)
        if (polled(c)) socks.push_back(c.s);
      std::vector<bool> readable;
      waitReadable(socks, readable, 20);
      size_t at = 1;  // the next polled connection's place in readable
      for (auto& c : conns) c.readable = polled(c) && readable[at++];
      if (readable[0]) {
        Sock s = acceptOne(listener);
        if (s != kNoSock) {
          conns.push_back({s, {}, false, 0, {}, {}, false});
          ++accepted;
          ++open;
        }
      }
      for (size_t i = 0; i < conns.size();) {
        Conn& c = conns[i];
        bool gone = false;
        if (c.readable) {
          char buf[16384];
          long n = recvSome(c.s, buf, sizeof buf);
          if (n <= 0) {
            gone = true;
          } else if (!c.answering) {
            c.head.append(buf, static_cast<size_t>(n));
            if (c.head.find("\r\n\r\n") != std::string::npos) {
              c.answering = true;
              c.due = Clock::now();
            }
          }
        }
        // Pieces go out one by one, gap apart, each as the socket takes it
        // (never waiting in a send: a peer that stops reading holds nothing
        // here); then the connection is held.
        while (!gone && c.answering) {
          if (c.out.empty()) {
            if (c.next == script.pieces.size() || Clock::now() < c.due) break;
            c.out = script.pieces[c.next++];
          }
          long n = sendSome(c.s, c.out);
          if (n < 0) {
            gone = true;
            break;
          }
          c.out.erase(0, static_cast<size_t>(n));
          if (!c.out.empty()) break;  // the rest once the socket takes more
          c.due = Clock::now() + script.gap;
          if (script.gap.count() > 0) break;
        }
        if (!gone && c.answering && c.next == script.pieces.size() && c.out.empty() && script.closeAfter) gone = true;
        if (gone) {
          closeSock(c.s);
          --open;
          conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
    }
    for (const auto& c : conns) closeSock(c.s);
  }
};

RawRuntime::RawRuntime(Script script) : p_(std::make_unique<Impl>()) {
  p_->script = std::move(script);
  p_->listener = listenLoopback(p_->port);
  if (p_->listener != kNoSock) p_->loop = std::thread([this] { p_->run(); });
}

RawRuntime::~RawRuntime() {
  p_->stop = true;
  if (p_->loop.joinable()) p_->loop.join();
  if (p_->listener != kNoSock) closeSock(p_->listener);
}

int RawRuntime::port() const { return p_->port; }
int RawRuntime::accepted() const { return p_->accepted; }
int RawRuntime::open() const { return p_->open; }

int processThreads() { return threadsNow(); }

}  // namespace qm::test
