#pragma once
// The local API server: per-run token, a socket on 127.0.0.1 (47821..47830,
// else a free port), the route table behind the host and token checks, one
// task per connection and no time-outs.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/result.h"
#include "server/http.h"
#include "server/router.h"
#include "server/sockopts.h"

namespace qm {

struct ServerConfig {
  std::string root;            // programDir
  std::string host = "127.0.0.1";
  int firstPort = 47821;
  int portCount = 10;
  // Connections served at once; past it the one that has waited longest for
  // a request is closed to make room (never one inside a request).
  size_t maxConnections = 256;
};

class ApiServer {
 public:
  ApiServer();
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // New token, then the first port that binds; the port, or the error when no
  // socket could be bound at all.
  Result<int> bind(const ServerConfig& cfg);
  // Registers path behind the host and token checks.
  void route(const std::string& path, Handler h);
  // Registers path with no checks (the static handler checks for itself).
  void routeOpen(const std::string& path, Handler h);
  // Serves on a background task until stop() or the end of the process.
  void serve();
  void stop();

  // Connections being served right now.
  size_t connections() const { return svr_ ? svr_->connection_count() : 0; }

  const std::string& token() const { return token_; }
  int port() const { return port_; }
  const ServerConfig& config() const { return cfg_; }

 private:
  void install();

  std::unique_ptr<HttpServer> svr_;
  Router router_;
  ServerConfig cfg_;
  std::string token_;
  int port_ = 0;
  std::thread thread_;
};

// 16 random bytes as 32 lowercase hexadecimal digits.
std::string newToken();

// The program's server (token, port, routes); started once by start-up, which
// hands over the route table (routes registers every route, in its order).
ApiServer& apiServer();
Result<int> startServer(const std::string& root, const std::function<void(ApiServer&)>& routes);

}  // namespace qm
