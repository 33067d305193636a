#include "server/datafiles.h"

#include <pcre2.h>

#include <memory>

#include "common/fs.h"
#include "common/json.h"
#include "common/log.h"
#include "common/regex.h"
#include "server/fileserver.h"

namespace qm {

namespace {

// White space as both gates count it: blank, tab, line feed, form feed,
// carriage return (PCRE2's \s would also take the vertical tab).
#define QM_WS "[ \\t\\n\\f\\r]"

constexpr const char* kHeadPattern =
    "^" QM_WS "*(?:/\\*[^*]*\\*+(?:[^/*][^*]*\\*+)*/" QM_WS "*)?window\\.MF_[A-Z_]{2,20}" QM_WS "*=" QM_WS "*";
// The serve gate's head, up to where the value begins. The value is the rest
// less trailing white space and one ";" before it, cut in code: a lazy group
// before ";?\s*$" would retry the tail from every byte of a run of blanks.
constexpr const char* kServePattern =
    "^" QM_WS "*(?:/\\*.*?\\*/" QM_WS "*)?window\\.(MF_[A-Z_]+)" QM_WS "*=" QM_WS "*";

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Compiled once, at program start, and never destroyed: connection tasks may
// still be matching while the process ends.
const Regex& headRe = *new Regex(kHeadPattern, Regex::none);
const Regex& serveRe = *new Regex(kServePattern, PCRE2_DOTALL);

bool validJson(std::string_view text) { return jsonValid(text); }

}  // namespace

bool validDataJS(std::string_view body) {
  auto m = headRe.match(body);
  if (m.empty()) return false;
  std::string_view rest = body.substr(m[0].second);
  // Only the white space the serve gate skips is trimmed here, so a body
  // accepted now is never refused when it is served.
  while (!rest.empty() && isWs(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && isWs(rest.back())) rest.remove_suffix(1);
  if (!rest.empty() && rest.back() == ';') rest.remove_suffix(1);
  return validJson(rest);
}

std::optional<DataJS> parseDataJS(std::string_view content) {
  auto m = serveRe.match(content);
  if (m.size() < 2) return std::nullopt;
  // The shortest value that leaves only ";" and white space, or white space
  // alone, after it.
  std::string_view value = content.substr(m[0].second);
  while (!value.empty() && isWs(value.back())) value.remove_suffix(1);
  if (!value.empty() && value.back() == ';') value.remove_suffix(1);
  DataJS d;
  d.name = std::string(content.substr(m[1].first, m[1].second - m[1].first));
  d.value = std::string(value);
  if (!validJson(d.value)) return std::nullopt;
  return d;
}

std::string reemitDataJS(const DataJS& d) { return "window." + d.name + " = " + d.value + ";\n"; }

std::string coveringScript(const std::string& lowerPath) {
  std::string msg = "O arquivo do caderno (" + lowerPath +
                    ") tem algo que não é anotação (código colocado por fora). Por segurança ele não abriu. "
                    "Restaure um backup em data\\backups ou fale com o suporte.";
  return "window.__qmDataBad=1;(function(){var m=" + jsonText(Json(msg)) +
         ";document.addEventListener(\"DOMContentLoaded\",function(){var d=document.createElement(\"div\");"
         "d.setAttribute(\"style\",\"position:fixed;inset:0;z-index:2147483647;background:#0b0f0d;color:#e9efec;"
         "display:flex;align-items:center;justify-content:center;padding:40px;font:16px/1.6 Segoe "
         "UI,sans-serif;text-align:center\");d.textContent=m;document.body.appendChild(d);});})();\n";
}

bool serveDataJS(Call& c, const std::string& lowerPath, const std::string& root) {
  if (!lowerPath.starts_with("/data/") || !lowerPath.ends_with(".js")) return false;
  // The file is read by the request's own path (its case included).
  std::string rel = c.req.path.substr(1);
  for (char& ch : rel)
    if (ch == '/') ch = fs::separator();
  auto f = fs::InFile::open(fs::join(root, rel));
  std::optional<std::string> content;
  std::string err;
  if (f) {
    auto all = f->readAll();
    if (all) content = std::move(*all);
    else err = all.error();
  } else if (f.error().kind == fs::OpenFail::notFound || f.error().kind == fs::OpenFail::isDir) {
    return false;
  } else {
    err = f.error().text;
  }
  if (!content) {
    // Never fall through to the file server: it would send the raw file.
    errorOut(c.res, 500, err);
    return true;
  }
  replaceHeader(c.res, "Cache-Control", "no-store");
  c.res.status = 200;
  if (auto d = parseDataJS(*content)) {
    c.res.set_content(reemitDataJS(*d), "text/javascript; charset=utf-8");
    return true;
  }
  logln("integridade: arquivo de dados com código estranho", lowerPath);
  c.res.set_content(coveringScript(lowerPath), "text/javascript; charset=utf-8");
  return true;
}

}  // namespace qm
