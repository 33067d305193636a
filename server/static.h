#pragma once
#include <string>

#include "server/http.h"

namespace qm {
// The catch-all "/": the program's own published files of the notebook
// folder (the main page and "app/").
void serveStatic(Call& c, const std::string& root, const std::string& token);
// The content type for a file name, by its extension.
std::string contentTypeFor(const std::string& name);
}  // namespace qm
