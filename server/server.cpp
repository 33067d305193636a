#include "server/server.h"

#include <algorithm>

#include "common/random.h"
#include "server/connqueue.h"
#include "server/guard.h"
#include "server/sockopts.h"

namespace qm {

namespace {

// "No time-out" within what poll() can wait for (an int of milliseconds).
constexpr time_t kForever = 7 * 24 * 3600;

// The longest path (the target before "?") that is routed. The library matches
// its route patterns with std::regex, which recurses once per character: a
// longer path is refused before any pattern sees it. A longer query is fine,
// up to the library's 8 KiB request line.
constexpr size_t kMaxPath = 2048;
constexpr std::string_view kLongTarget = "endereço longo demais";
constexpr std::string_view kLargeHeaders = "cabeçalhos grandes demais";

bool pathTooLong(const httplib::Request& req) {
  return std::min(req.target.find('?'), req.target.size()) > kMaxPath;
}

void dispatch(const Router& router, Call& c) {
  // Ranges are the static file server's business, never sliced automatically.
  const_cast<httplib::Request&>(c.req).ranges.clear();
  if (const Route* r = router.match(c.req.path)) {
    r->handler(c);
  } else {
    errorOut(c.res, 404, "não encontrado");
  }
}

std::string redirectTarget(const httplib::Request& req, const std::string& path) {
  std::string target = encodePath(path);
  size_t q = req.target.find('?');
  if (q != std::string::npos) target += req.target.substr(q);  // the query goes along
  return target;
}

}  // namespace

std::string newToken() { return randomHex(16); }

ApiServer::ApiServer() = default;

ApiServer::~ApiServer() { stop(); }

Result<int> ApiServer::bind(const ServerConfig& cfg) {
  cfg_ = cfg;
  token_ = newToken();
  svr_ = std::make_unique<HttpServer>();
  svr_->set_socket_options(listenSocketOptions);
  // Applied when the listening socket is made, and inherited by every
  // accepted one: without it each answer waits ~40 ms for a delayed ACK.
  svr_->set_tcp_nodelay(true);
  int port = -1;
  for (int p = cfg.firstPort; p < cfg.firstPort + cfg.portCount; ++p) {
    if (svr_->bind_to_port(cfg.host.c_str(), p)) {
      port = p;
      break;
    }
  }
  if (port < 0) port = svr_->bind_to_any_port(cfg.host.c_str());
  if (port <= 0) {
    svr_.reset();
    return fail("não consegui abrir a porta local em " + cfg.host);
  }
  port_ = port;
  install();
  return port;
}

void ApiServer::route(const std::string& path, Handler h) { router_.add(path, std::move(h), true); }

void ApiServer::routeOpen(const std::string& path, Handler h) { router_.add(path, std::move(h), false); }

void ApiServer::install() {
  httplib::Server& s = *svr_;
  s.new_task_queue = [] { return new ConnectionQueue; };
  s.set_read_timeout(kForever);
  s.set_write_timeout(kForever);
  s.set_keep_alive_timeout(kForever);
  s.set_keep_alive_max_count(1u << 30);
  // A page keeps under ten connections; a program that opens hundreds and
  // sends nothing loses its oldest waiting ones instead of locking pages out.
  s.set_connection_max_count(cfg_.maxConnections);
  // The token travels in the page address: no answer may leak it as a referrer.
  s.set_default_headers({{"Referrer-Policy", "no-referrer"}});
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.headers.erase("EXCEPTION_WHAT");
    errorOut(res, 500, "erro interno");
  });
  // The library refuses a request line or header block over its limits with a
  // bare status; those answers get the error form too.
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!res.body.empty() || (res.status != 414 && res.status != 431)) return R::Unhandled;
    errorOut(res, res.status, res.status == 414 ? kLongTarget : kLargeHeaders);
    return R::Handled;
  }));

  // Runs before any body is read: the path's length, clean-path redirects,
  // then the host and token checks of guarded routes.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (pathTooLong(req)) {
      errorOut(res, 414, kLongTarget);
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string clean = cleanPath(req.path);
    if (clean != req.path || req.path == "/api/ollama") {
      if (req.path == "/api/ollama") clean = "/api/ollama/";
      res.set_redirect(redirectTarget(req, clean), 301);
      return httplib::Server::HandlerResponse::Handled;
    }
    const Route* r = router_.match(req.path);
    if (r && r->guarded && (!hostOK(req) || !tokenOK(req, token_))) {
      errorOut(res, 403, "proibido");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    Call c{req, res, nullptr};
    dispatch(router_, c);
  };
  auto withReader = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& rd) {
    Call c{req, res, &rd};
    dispatch(router_, c);
  };
  s.Get(".*", plain);
  s.Options(".*", plain);
  s.Post(".*", withReader);
  s.Put(".*", withReader);
  s.Patch(".*", withReader);
  s.Delete(".*", withReader);
}

void ApiServer::serve() {
  if (!svr_) return;
  thread_ = std::thread([this] { svr_->listen_after_bind(); });
}

void ApiServer::stop() {
  if (svr_) svr_->stop();
  if (thread_.joinable()) thread_.join();
  if (svr_) svr_->closeListener();
}

ApiServer& apiServer() {
  // Never destroyed: connection tasks may still run while the process ends.
  static ApiServer* s = new ApiServer;
  return *s;
}

Result<int> startServer(const std::string& root, const std::function<void(ApiServer&)>& routes) {
  ApiServer& s = apiServer();
  ServerConfig cfg;
  cfg.root = root;
  auto port = s.bind(cfg);
  if (!port) return port;
  routes(s);
  s.serve();
  return port;
}

}  // namespace qm
