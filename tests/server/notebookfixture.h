/*
 * SetUp builds a fresh folder tree, binds the server to it, registers the routes, and only then
 * starts serving and creates the client, so a test body can send requests at once. The handlers
 * work on shared members: file API launches go to launcher, and the static route reads root, fonts
 * and the server's token. A test drives them with get, write and call, then checks the disk with
 * file or the launches with take.
 */
#pragma once
// A notebook folder served by a server of its own on a free loopback port,
// with the file API and the static handler wired as the program wires them,
// a recording launcher, and a font client the test chooses.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/log.h"
#include "server/fileapi.h"
#include "server/fontcache.h"
#include "server/server.h"
#include "server/static.h"
#include "tests/server/testclient.h"

namespace qm::test {

// Turns each request into one line of text, such as "open x" or "start exe|a|b", and starts
// nothing. The mutex lets a handler record on one thread while the test reads on another.
class RecordingLauncher final : public Launcher {
 public:
  void shellOpen(const std::string& target) override {
    std::lock_guard l(mu);
    calls.push_back("open " + target);
  }
  Status start(const std::string& exe, const std::vector<std::string>& args) override {
    std::lock_guard l(mu);
    std::string s = "start " + exe;
    for (const auto& a : args) s += "|" + a;
    calls.push_back(s);
    return {};
  }
  Status selectInFolder(const std::string& path) override {
    std::lock_guard l(mu);
    calls.push_back("select " + path);
    return {};
  }
  // Empties the list as it returns it, so the next take sees only the calls made since.
  std::vector<std::string> take() {
    std::lock_guard l(mu);
    return std::exchange(calls, {});
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

// Collects log lines while it lives.
class LogCapture {
 public:
  // The hook holds this, so the destructor has to unhook it. It sets nullptr, not an earlier hook,
  // so two captures must not overlap.
  LogCapture() {
    logSetHook([this](const std::string& line) {
      std::lock_guard l(mu_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { logSetHook(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard l(mu_);
    return lines_;
  }
  // Searches the copy that lines() returns, so the lock is not held during the search and logging
  // can go on.
  bool has(const std::string& needle) {
    for (const auto& l : lines())
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

inline std::string nbPath(const std::string& root, std::string rel) {
  for (char& c : rel)
    if (c == '/') c = fs::separator();
  return fs::join(root, rel);
}

class NotebookServer : public ::testing::Test {
 protected:
  // Hooks for a test class: the font client and the file API's settings.
  virtual std::shared_ptr<HttpGet> fontClient() { return plainHttpGet(); }
  // Stays on loopback, so a test class that keeps this default asks no outside host for fonts.
  virtual std::string fontHostFor() { return "http://127.0.0.1:9"; }
  // Runs after root and launcher are filled in and before the FileApi is built, so an override can
  // replace those too.
  virtual void configure(FileApiConfig&) {}

  void SetUp() override {
    static int n = 0;
    // The counter separates the tests of one process; the accent gives every notebook a path
    // beyond ASCII.
    root = fs::join(::testing::TempDir(), "qm-caderno-" + std::to_string(++n) + "-Zé");
    std::error_code ec;
    // The char8_t cast makes the path read as UTF-8 on every platform. Errors go to ec, and
    // makeDirs below reports a folder that cannot be used.
    std::filesystem::remove_all(std::filesystem::path(reinterpret_cast<const char8_t*>(root.c_str())), ec);
    ASSERT_TRUE(fs::makeDirs(root));
    for (const char* d : {"app", "data", "assets/prints", "assets/videos", "compartilhados"})
      ASSERT_TRUE(fs::makeDirs(nbPath(root, d)));
    ASSERT_TRUE(fs::writeFile(nbPath(root, "Quillmark.html"), "<!doctype html><title>caderno</title>"));
    ASSERT_TRUE(fs::writeFile(nbPath(root, "app/app.js"), "console.log(1)"));
    auto port = test::bindAnyPort(server, root);
    ASSERT_TRUE(port) << port.error();
    FileApiConfig fc;
    fc.root = root;
    fc.launcher = &launcher;
    configure(fc);
    api = std::make_shared<FileApi>(fc);
    // Each handler holds its own shared_ptr, so the FileApi lasts as long as its route although
    // the api member is destroyed before server.
    server.route("/api/write", [a = api](Call& c) { a->write(c); });
    server.route("/api/list", [a = api](Call& c) { a->list(c); });
    server.route("/api/stat", [a = api](Call& c) { a->stat(c); });
    server.route("/api/mkdir", [a = api](Call& c) { a->mkdir(c); });
    server.route("/api/delete", [a = api](Call& c) { a->remove(c); });
    server.route("/api/open", [a = api](Call& c) { a->open(c); });
    server.route("/api/reveal", [a = api](Call& c) { a->reveal(c); });
    fonts = std::make_shared<FontCache>(root, fontHostFor(), fontClient());
    server.routeOpen("/", [this](Call& c) { serveStatic(c, root, server.token(), fonts.get()); });
    server.serve();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
    cli->set_read_timeout(60, 0);
  }

  std::string tok() const { return server.token(); }
  // Page requests carry the token in this cookie; write and call send it as the query's t
  // parameter.
  std::string cookie() const { return "ov=" + server.token(); }
  httplib::Result get(const std::string& path, httplib::Headers h = {}) { return cli->Get(path.c_str(), h); }
  httplib::Result write(const std::string& path, const std::string& body, bool append = false) {
    // Encoding keeps a name with "&", a space or an accent inside the path parameter.
    std::string target = "/api/write?t=" + tok() + "&path=" + httplib::detail::encode_query_param(path);
    if (append) target += "&append=1";
    return cli->Post(target.c_str(), body, "application/octet-stream");
  }
  httplib::Result call(const std::string& route, const std::string& path) {
    return get(route + "?t=" + tok() + "&path=" + httplib::detail::encode_query_param(path));
  }
  // A failed read gives "<ausente>", which a test can tell from an empty file's "".
  std::string file(const std::string& rel) { return fs::readFile(nbPath(root, rel)).value_or("<ausente>"); }
  // Writes straight to disk, past the API and its refusals. A failed ASSERT here leaves only put,
  // not the calling test.
  void put(const std::string& rel, const std::string& body) {
    ASSERT_TRUE(fs::makeDirs(fs::dirName(nbPath(root, rel))));
    ASSERT_TRUE(fs::writeFile(nbPath(root, rel), body));
  }

  std::string root;
  ApiServer server;
  RecordingLauncher launcher;
  std::shared_ptr<FileApi> api;
  std::shared_ptr<FontCache> fonts;
  std::unique_ptr<httplib::Client> cli;
};

}  // namespace qm::test
