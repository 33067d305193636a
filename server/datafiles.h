#pragma once
// The notebook data files ("data/**/*.js"): each assigns one JSON value to one
// page global "MF_...". The write gate holds what the page writes to that
// form; the serve gate never sends a data file as it lies on disk, only the
// global's name and the JSON value re-emitted, or a script that covers the
// page with a warning when the file holds anything else.
#include <string>
#include <string_view>

#include "server/http.h"

namespace qm {

// The body is in the data-file form by the write gate's rules.
bool validDataJS(std::string_view body);

struct DataJS {
  std::string name;   // "MF_..."
  std::string value;  // the JSON text as written
};
// The serve gate's parse of a file's content; nullopt for a bad file.
std::optional<DataJS> parseDataJS(std::string_view content);
// "window." + name + " = " + value + ";\n"
std::string reemitDataJS(const DataJS& d);
// The covering script for a bad file at the (lower-case) request path.
std::string coveringScript(const std::string& lowerPath);

// Answers "/data/**/*.js" (lowerPath is the lower-cased request path; the file
// is read by the request's own path under root). False when the request is no
// data file or the file is missing or a folder: the file server goes on.
bool serveDataJS(Call& c, const std::string& lowerPath, const std::string& root);

}  // namespace qm
