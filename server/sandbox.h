#pragma once
// The write sandbox: which notebook files the page may write, with which body.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The update window's lookup (updateAllowedHash in the program).
using UpdateLookup = std::function<std::optional<std::string>(const std::string& normalisedPath)>;

// Empty when path may be written with body; otherwise the reason, one of
// "caminho inválido", "arquivo de dados inválido", "tipo de arquivo
// bloqueado", "só atualização assinada pode trocar arquivos do programa",
// "arquivo diferente da atualização assinada".
std::optional<std::string> writeRefusal(std::string_view pagePath, std::string_view body, bool appendMode,
                                        const UpdateLookup& update);
bool blockedExt(std::string_view ext);

}  // namespace qm
