// Stand-in for the local AI runtime, written from what Quillmark expects of it:
//   fakeollama serve   listens on 127.0.0.1:11434 (exit code 3 when taken)
// Beside the executable:
//   <exe>.json        the script: {"tags": value, "pulls": {model: {"status":
//                     n, "lines": [...], "pauseMs": n}}, "chat": {"lines":
//                     [...], "gapMs": n, "bytes": n}}; every part optional
//   <exe>.log         one JSON line per start ({"argv", "show", "console"})
//                     and per request ({"method", "target", "headers", "body"})
// GET /quit ends it (it outlives Quillmark, as the real one does).
#include <windows.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

using Json = nlohmann::json;

namespace {

// The first call only measures, the second fills. The length is passed explicitly, so no
// terminator is counted and an empty input gives an empty string.
std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring exePathW() {
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return std::wstring(buf, n);
}

// Held for a whole record, because httplib runs handlers on worker threads and two requests may
// log at once.
std::mutex logMu;
// Set first thing in wmain, before the first record and before any handler can run; only read
// after that.
std::wstring logPath;

void record(const Json& j) {
  std::lock_guard l(logMu);
  std::ofstream f(std::filesystem::path(logPath), std::ios::app | std::ios::binary);
  // Strict dumping throws on invalid UTF-8, which a request body may hold; "replace" puts U+FFFD
  // there, so the request is still logged.
  f << j.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

// Read again on each call, so a test can change the script while the server runs. A missing file,
// broken JSON or a top level that is no object all give an empty object, and the callers fall back
// to their defaults.
Json script() {
  std::ifstream f(std::filesystem::path(exePathW() + L".json"), std::ios::binary);
  if (!f) return Json::object();
  Json j = Json::parse(f, nullptr, false);
  return j.is_object() ? j : Json::object();
}

void keep(const httplib::Request& req) {
  Json h = Json::object();
  for (const auto& [k, v] : req.headers) {
    // httplib itself puts these four among the headers; the client did not send them.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    // The headers are a multimap, so a name may come more than once; values "a" and "b" are logged
    // as "a, b" instead of the last one winning.
    if (h.contains(k)) h[k] = h[k].get<std::string>() + ", " + v;
    else h[k] = v;
  }
  record({{"method", req.method}, {"target", req.target}, {"headers", h}, {"body", req.body}});
}

void sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  logPath = exePathW() + L".log";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  Json args = Json::array();
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  // -1 means the launcher gave no show state; 0 would be confused with SW_HIDE.
  int show = (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : -1;
  // Logged before the argument check, so a start without "serve" leaves its line too.
  record({{"argv", args}, {"show", show}, {"console", GetConsoleWindow() != nullptr}});
  if (argc < 2 || std::wstring(argv[1]) != L"serve") return 0;

  httplib::Server svr;
  svr.set_tcp_nodelay(true);
  svr.Get("/quit", [&](const httplib::Request& req, httplib::Response& res) {
    keep(req);
    res.set_content("bye\n", "text/plain");
    // Stopped from another thread, so this handler can return and its answer go out without
    // waiting for the stop.
    std::thread([&] { svr.stop(); }).detach();
  });
  svr.Get("/api/tags", [](const httplib::Request& req, httplib::Response& res) {
    keep(req);
    Json s = script();
    res.set_content(s.contains("tags") ? s["tags"].dump() : R"({"models":[]})", "application/json; charset=utf-8");
  });
  svr.Post("/api/pull", [](const httplib::Request& req, httplib::Response& res) {
    keep(req);
    Json body = Json::parse(req.body, nullptr, false);
    // A body that does not parse is no object, so the model stays empty instead of an exception
    // being thrown.
    std::string model = body.is_object() && body.contains("model") && body["model"].is_string() ? body["model"] : "";
    Json s = script();
    // A model the script does not name is pulled at once: a single success line.
    Json p = s.contains("pulls") && s["pulls"].contains(model) ? s["pulls"][model]
                                                                 : Json{{"lines", {R"({"status":"success"})"}}};
    res.status = p.value("status", 200);
    // The provider runs after this handler has returned, so it holds its own copy of p.
    res.set_chunked_content_provider("application/x-ndjson", [p](size_t, httplib::DataSink& sink) {
      for (const auto& l : p.value("lines", Json::array())) {
        std::string line = l.get<std::string>() + "\n";
        if (!sink.write(line.data(), line.size())) return false;
        // The pause follows the last line too: three lines with pauseMs 50 end after about 150 ms.
        sleepMs(p.value("pauseMs", 0));
      }
      sink.done();
      return true;
    });
  });
  svr.Post("/api/chat", [](const httplib::Request& req, httplib::Response& res) {
    keep(req);
    Json c = script().value("chat", Json::object());
    res.set_header("X-Fake", "ollama");
    auto bytes = c.value("bytes", std::int64_t(0));
    // A positive "bytes" takes precedence over "lines", which are then not sent.
    if (bytes > 0) {
      // One large answer in 64 KiB pieces (throughput).
      res.set_chunked_content_provider("application/octet-stream", [bytes, sent = std::int64_t(0)](
                                                                       size_t, httplib::DataSink& sink) mutable {
        static const std::string piece(64 * 1024, 'x');
        // The whole answer goes out in one call of the provider: 150000 bytes are sent as 65536,
        // 65536 and 18928.
        while (sent < bytes) {
          size_t n = size_t(std::min<std::int64_t>(bytes - sent, std::int64_t(piece.size())));
          if (!sink.write(piece.data(), n)) return false;
          sent += std::int64_t(n);
        }
        sink.done();
        return true;
      });
      return;
    }
    res.set_chunked_content_provider("application/x-ndjson", [c](size_t, httplib::DataSink& sink) {
      for (const auto& l : c.value("lines", Json::array())) {
        std::string line = l.get<std::string>() + "\n";
        if (!sink.write(line.data(), line.size())) return false;
        sleepMs(c.value("gapMs", 0));
      }
      sink.done();
      return true;
    });
  });
  // A request that matches no route reaches no handler above, so it is logged here.
  svr.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 404) keep(req);
  });
  // Binding apart from listening lets a taken port be told by its own exit code before the
  // blocking listen begins.
  if (!svr.bind_to_port("127.0.0.1", 11434)) {
    record({{"error", "porta 11434 ocupada"}});
    return 3;
  }
  svr.listen_after_bind();
  return 0;
}
