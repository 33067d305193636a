/*
 * Decides from path, body and append mode whether the page may write a file. writeRefusal
 * normalises the path, refuses odd forms, then applies the rule of the area it lies in; a path
 * outside the three areas counts as a program file and needs a digest from the update lookup.
 */
#include "server/sandbox.h"

#include <array>

#include "common/sha256.h"
#include "server/datafiles.h"
#include "server/paths.h"

namespace qm {

// Compares exactly, so ext must be in lower case with its dot.
bool blockedExt(std::string_view ext) {
  static const std::array<std::string_view, 31> blocked = {
      ".exe", ".dll", ".bat", ".cmd",  ".ps1",   ".psm1", ".vbs", ".vbe", ".js",  ".jse", ".wsf",
      ".wsh", ".hta", ".lnk", ".scr",  ".com",   ".msi",  ".msp", ".jar", ".reg", ".cpl", ".sys",
      ".html", ".htm", ".svg", ".xhtml", ".mht", ".url",  ".pif", ".inf", ".sh"};
  for (auto b : blocked)
    if (b == ext) return true;
  return false;
}

std::optional<std::string> writeRefusal(std::string_view pagePath, std::string_view body, bool appendMode,
                                        const UpdateLookup& update) {
  std::string n = normalisedPath(pagePath);
  if (weirdPath(n)) return "caminho inválido";
  std::string ext = extensionOf(n);
  auto areaRule = [&]() -> std::optional<std::string> {
    if (blockedExt(ext)) return "tipo de arquivo bloqueado";
    return std::nullopt;
  };
  if (n.starts_with("data/")) {
    if (ext == ".js") {
      // An append brings only a piece of the file, which validDataJS can't judge as a whole.
      if (!appendMode && validDataJS(body)) return std::nullopt;
      return "arquivo de dados inválido";
    }
    return areaRule();
  }
  if (n.starts_with("assets/")) return areaRule();
  if (n.starts_with("compartilhados/")) {
    // Allowed in this area although the blocked list has it.
    if (ext == ".html") return std::nullopt;
    return areaRule();
  }
  // A program file: only inside the update window, with the signed digest.
  std::optional<std::string> allowed = update ? update(n) : std::nullopt;
  // A null lookup counts as no digest.
  if (!allowed || appendMode) return "só atualização assinada pode trocar arquivos do programa";
  if (sha256Hex(body) != *allowed) return "arquivo diferente da atualização assinada";
  return std::nullopt;
}

}  // namespace qm
