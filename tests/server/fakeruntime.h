#pragma once
// An in-process stand-in for the AI runtime's HTTP API on a loopback port:
// tests set the handlers; it can be started late on a port chosen up front,
// so that "not running yet" and "running now" are one object.
#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qm::test {

// A loopback port that nothing listens on right now.
inline int freePort() {
  httplib::Server probe;
  int port = probe.bind_to_any_port("127.0.0.1");
  // Only a running server closes its socket when stopped.
  std::thread t([&] { probe.listen_after_bind(); });
  while (!probe.is_running()) std::this_thread::yield();
  probe.stop();
  t.join();
  return port;
}

class FakeRuntime {
 public:
  explicit FakeRuntime(bool startNow = true) : port_(freePort()) {
    if (startNow) start();
  }
  ~FakeRuntime() { stop(); }

  httplib::Server& server() { return svr_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Starts listening on the chosen port (idempotent); false when it cannot.
  bool start() {
    std::lock_guard l(mu_);
    if (thread_.joinable()) return true;
    if (!svr_.bind_to_port("127.0.0.1", port_)) return false;
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::yield();
    return true;
  }
  void stop() {
    std::lock_guard l(mu_);
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  httplib::Server svr_;
  int port_;
  std::mutex mu_;
  std::thread thread_;
};

}  // namespace qm::test
