#pragma once
// A test page: an HTTP client for the loopback server and an event-stream
// reader that runs on a thread of its own.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "server/server.h"

namespace qm::test {

// Binds s on the loopback address at a port of the system's choosing, with
// root as its notebook folder: the port, or the error.
inline Result<int> bindAnyPort(ApiServer& s, const std::string& root = "") {
  ServerConfig cfg;
  cfg.root = root;
  cfg.firstPort = 0;
  cfg.portCount = 0;
  return s.bind(cfg);
}

class StreamReader {
 public:
  StreamReader(int port, std::string path, httplib::Headers headers = {})
      : cli_("127.0.0.1", port) {
    cli_.set_read_timeout(std::chrono::seconds(120));
    thread_ = std::thread([this, path, headers] {
      auto res = cli_.Get(path.c_str(), headers,
                          [this](const httplib::Response& r) {
                            std::lock_guard l(mu_);
                            status_ = r.status;
                            contentType_ = r.get_header_value("Content-Type");
                            cv_.notify_all();
                            return true;
                          },
                          [this](const char* d, size_t n) {
                            std::lock_guard l(mu_);
                            data_.append(d, n);
                            cv_.notify_all();
                            return true;
                          });
      std::lock_guard l(mu_);
      if (res && status_ == 0) status_ = res->status;
      if (res && data_.empty()) data_ = res->body;
      done_ = true;
      cv_.notify_all();
    });
  }
  ~StreamReader() { close(); }

  // Waits until the received text contains needle (or the time is up).
  bool waitFor(const std::string& needle, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, within, [&] { return data_.find(needle) != std::string::npos; });
  }
  bool waitDone(std::chrono::milliseconds within = std::chrono::seconds(5)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, within, [&] { return done_; });
  }
  std::string data() {
    std::lock_guard l(mu_);
    return data_;
  }
  int status() {
    std::lock_guard l(mu_);
    return status_;
  }
  std::string contentType() {
    std::lock_guard l(mu_);
    return contentType_;
  }
  void close() {
    cli_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  httplib::Client cli_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string data_, contentType_;
  int status_ = 0;
  bool done_ = false;
  std::thread thread_;
};

// Polls cond every 20 ms until it holds or the time is up.
template <class F>
bool eventually(F cond, std::chrono::milliseconds within = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

}  // namespace qm::test
