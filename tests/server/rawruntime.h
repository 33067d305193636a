#pragma once
// A program on the runtime's port that speaks raw bytes, for answers an HTTP
// server library would never send (interim answers, a trickle, silence): it
// takes connections on a loopback port, reads each request's head, sends the
// scripted pieces `gap` apart, then holds the connection until the other
// side closes it (or closes it itself when closeAfter). It also counts the
// connections still open. Implemented in posix/ and win/.
// With readsBody false it reads nothing after a request's head, as a runtime
// that never takes the body: such a connection stays open until it stops.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qm::test {

class RawRuntime {
 public:
  struct Script {
    std::vector<std::string> pieces;  // none: a program that never answers
    std::chrono::milliseconds gap{0};
    bool closeAfter = false;
    bool readsBody = true;
  };
  explicit RawRuntime(Script script);
  ~RawRuntime();
  RawRuntime(const RawRuntime&) = delete;
  RawRuntime& operator=(const RawRuntime&) = delete;

  int port() const;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // Connections taken so far, and those the other side has not closed yet.
  int accepted() const;
  int open() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> p_;
};

// The threads of this process right now.
int processThreads();

}  // namespace qm::test
