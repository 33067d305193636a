#pragma once
// Fetching the web view loader: the gallery's package (a zip archive) is read
// into memory, the loader entry is taken out of it, written beside its place
// as ".part", checked, and only then moved into place.
#include <cstdint>
#include <functional>
#include <string>

#include "common/result.h"

namespace qm {

// The gallery's package is a few MB; one that says or turns out to be larger
// than this is refused ("pacote grande demais") before it fills the memory.
inline constexpr std::int64_t kLoaderPackageMax = std::int64_t{64} << 20;

// The signature check of the ".part" file; an error rejects it.
using LoaderCheck = std::function<Status(const std::string& path)>;

// GETs url (60 s in all, the safe redirect rule) and installs the loader at
// path. A transport error is returned as it came; a status other than 200 is
// "HTTP %d"; a damaged archive gives the archive's error; a package without
// the entry gives "WebView2Loader.dll não encontrado no pacote"; a package
// above kLoaderPackageMax gives "pacote grande demais". A rejected
// file is deleted and never reaches path.
Status downloadLoader(const std::string& url, const std::string& path, const LoaderCheck& check);

}  // namespace qm
