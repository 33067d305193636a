/*
 * Turns the command line, environment values and folder names into the plain values a start needs,
 * keeping no state between calls. The data folder is resolved first, since the log is rotated
 * inside it; the page address needs the port and token of a running server. Only rotateLog changes
 * anything on disk.
 */
#include "host/startup.h"

#include "common/appstate.h"
#include "common/fs.h"

namespace qm {

StartFlags parseFlags(const std::vector<std::string>& args) {
  StartFlags f;
  for (const auto& a : args) {
    if (a == "--pos-update") f.posUpdate = true;
    else if (a == "--bandeja") f.bandeja = true;
    else if (a == "--memotab") f.memotab = true;
  }
  return f;
}

bool isAbsoluteWinPath(std::string_view p) {
  // The size test comes first, so the index reads stay in range. "C:foo" fails on its third
  // character: it depends on the drive's current folder.
  if (p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
      (p[2] == '\\' || p[2] == '/'))
    return true;
  // Either slash counts: "//srv/x" passes, while a third leading slash fails.
  return p.size() >= 3 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/') && p[2] != '\\' &&
         p[2] != '/';
}

std::string resolveDataDir(std::string_view localAppDataEnv, std::string_view knownLocalAppData) {
  std::string_view base = isAbsoluteWinPath(localAppDataEnv) ? localAppDataEnv : knownLocalAppData;
  return fs::join(base, "Quillmark");
}

std::string rotateLog(const std::string& dataDir) {
  std::string current = fs::join(dataDir, "quillmark.log");
  // On a first run the move fails because there is no log, and the exists test then keeps the
  // normal name.
  auto moved = fs::moveReplace(current, fs::join(dataDir, "quillmark-anterior.log"));
  if (!moved && fs::exists(current)) return fs::join(dataDir, "quillmark-2.log");
  return current;
}

std::string buildPageURL(int port, std::string_view token, bool memotab) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + kPageName + "?t=" + std::string(token);
  if (memotab) url += "&memotab=1";
  return url;
}

// Without a "?" find returns npos, and substr then keeps the whole address.
std::string withoutQuery(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

MissingPageBox missingPageBox(bool fromTemp, std::string_view programDir) {
  if (fromTemp)
    return {"O Quillmark foi aberto de dentro do arquivo .zip (ou de uma pasta temporária), por isso os arquivos do "
            "programa não estão aqui.\n\nFeche esta janela e use o INSTALADOR (Instalar-Quillmark.exe) — ou clique "
            "com o botão direito no .zip → \"Extrair tudo\" e abra o Quillmark.exe da pasta extraída.",
            "Quillmark — extraia o zip ou use o instalador"};
  return {"Não encontrei o arquivo Quillmark.html nesta pasta:\n" + std::string(programDir) +
              "\n\nO Quillmark.exe precisa ficar dentro da pasta do caderno.",
          "Quillmark"};
}

}  // namespace qm
