#pragma once
// The query values of the dictation routes, read as the page sends them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// "pausa" of "/api/voz/start" in milliseconds: absent, not a decimal number
// of 64 bits, or 0 gives 800.
int64_t vozPausa(const std::optional<std::string>& value);
// Quiet frames (20 ms) that end an utterance for a pause: at least 300 ms.
int vozPausaFrames(int64_t pausaMs);
// "ao_vivo" of "/api/voz/start": live drafts stay on unless it is exactly "0".
bool vozAoVivo(const std::optional<std::string>& value);
// "g" of "/api/voz/poll": the generation asked for; 0 when it is not a number.
uint64_t vozGeracao(const std::optional<std::string>& value);
// The meter level as the poll answers it: two decimals, halves away from zero.
double vozNivel(double level);

}  // namespace qm
