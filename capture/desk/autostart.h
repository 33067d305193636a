#pragma once
// Start at login: the value "Quillmark" under the current user's Run key,
// holding the quoted executable path and " --bandeja".
#include <string>

#include "common/result.h"

namespace qm {

// Whether the start-at-login value exists (its data is not compared).
bool autostartOn();

// Switches start at login: deletes the former version's value "Orvanel"
// whatever on says, then writes or deletes "Quillmark". Errors:
// "não consegui abrir a configuração de inicialização do Windows" and
// "não consegui ligar (código N)". Deleting a missing value is no error.
Status setAutostart(bool on);

// The value's data for an executable path: "\"<path>\" --bandeja".
std::string autostartCommand(const std::string& exePath);

}  // namespace qm
