#pragma once
#include <string>

#include "server/http.h"

namespace qm {

class FontCache;

// The catch-all "/": the notebook folder under root, with the host check, the
// odd-path refusal, the page cookie standing in for the token in the areas
// that hold the user's content, sandbox policies, cache rules, the font
// style sheet and the data-file gate in front of the file server.
void serveStatic(Call& c, const std::string& root, const std::string& token, FontCache* fonts);

// The content type for a file name, by its extension ("application/octet-stream"
// when the table has none).
std::string contentTypeFor(const std::string& name);

// The first "ov" cookie of the request ("" when none).
std::string pageCookie(const httplib::Request& req);

}  // namespace qm
