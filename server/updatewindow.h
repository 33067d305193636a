#pragma once
// The update window as the write sandbox reads it: the SHA-256 a program file
// must have while a signed update is being installed. Signed updates are not
// built yet, so the window is always closed.
#include <optional>
#include <string>

namespace qm {

// The lower-case hexadecimal SHA-256 allowed for a normalised program path
// ("app/main.js"), taken under the window's lock together with the expiry
// test; nullopt when the path is absent or the window is closed or expired.
std::optional<std::string> updateAllowedHash(const std::string& normalisedPath);

}  // namespace qm
