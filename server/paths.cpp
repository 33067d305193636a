/*
 * Turns path texts sent by the page into file paths under a root folder, refusing those that would
 * leave it. The work is on text alone; the disk is not touched. Cleaning resolves dots and
 * separators first, then safePath joins the result to the root and compares prefixes, and
 * safePlainPath adds a check for odd names. The delete rule works on a lower-case form with
 * forward slashes.
 */
#include "server/paths.h"

#include <vector>

#include "common/utf.h"

namespace qm {

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the volume name: "C:" or "\\server\share" (UNC), else 0.
size_t volumeLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  // The shortest share is "\\a\b", five characters, and a dot in third place is the device form
  // "\\.\". "\\srv\share\x" gives 11; a server without a share gives 0.
  if (p.size() >= 5 && isSep(p[0]) && isSep(p[1]) && !isSep(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !isSep(p[n])) ++n;  // server
    if (n + 1 < p.size() && !isSep(p[n + 1])) {
      ++n;
      while (n < p.size() && !isSep(p[n])) ++n;  // share
      return n;
    }
  }
  return 0;
}

// Lexical clean of p with separator sep; rooted paths never climb above the root.
std::string cleanWith(std::string_view vol, std::string_view p, char sep, bool treatBackslash) {
  auto sepHere = [&](char c) { return c == sep || (treatBackslash && isSep(c)); };
  bool rooted = !p.empty() && sepHere(p[0]);
  std::vector<std::string_view> segs;
  size_t dotdots = 0;  // leading ".." kept in a relative path
  size_t i = 0;
  while (i < p.size()) {
    size_t j = i;
    while (j < p.size() && !sepHere(p[j])) ++j;
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // Only a real name can be taken back, not a ".." kept earlier: relative "a/../../b" becomes
      // "../b", while rooted "/../b" becomes "/b".
      if (segs.size() > dotdots) {
        segs.pop_back();
      } else if (!rooted) {
        segs.push_back(seg);
        ++dotdots;
      }
    } else {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out(vol);
  if (rooted) out.push_back(sep);
  for (size_t k = 0; k < segs.size(); ++k) {
    if (k) out.push_back(sep);
    out.append(segs[k]);
  }
  // "C:" alone is relative (the drive's current folder): "C:."; a share
  // ("\\srv\share") is always rooted and stays as it is.
  if (out.size() == vol.size() && !rooted && vol.size() <= 2) out.push_back('.');
  return out;
}

}  // namespace

std::string cleanWindowsPath(std::string_view path) {
  size_t v = volumeLen(path);
  std::string vol(path.substr(0, v));
  for (char& c : vol)
    if (c == '/') c = '\\';
  std::string out = cleanWith(vol, path.substr(v), '\\', true);
  // "C:" + "." is the relative "C:."; keep Go's form.
  return out;
}

std::string cleanSlashPath(std::string_view path) { return cleanWith("", path, '/', false); }

std::string rootFolder(std::string_view root) {
  std::string out(root);
  // "E:" alone would mean the current folder of that drive, so it becomes "E:\".
  if (!out.empty() && volumeLen(out) == out.size()) out.push_back('\\');
  return out;
}

bool isAbsWindowsPath(std::string_view p) {
  size_t v = volumeLen(p);
  if (v == 0) return false;
  if (v > 2) return true;  // UNC
  return p.size() > 2 && isSep(p[2]);
}

Result<std::string> safePath(std::string_view root, std::string_view pagePath, char sep) {
  std::string p(pagePath);
  for (char& c : p)
    if (c == '\\') c = '/';
  // Leading separators go, so "/data/a.md" is taken below the root and "\\srv\x" cannot name a
  // share.
  size_t lead = p.find_first_not_of('/');
  p = lead == std::string::npos ? std::string() : p.substr(lead);
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string clean = cleanWindowsPath(p);
  // An empty path cleans to "." and is refused, so the root itself is not returned. "a/../../b"
  // cleans to "..\b" and is refused too; a colon would name a drive or a file stream.
  if (clean == "." || clean.starts_with("..") || isAbsWindowsPath(clean) || clean.find(':') != std::string::npos)
    return fail("caminho inválido");
  // A root that already ends in a separator ("E:\") takes none more.
  std::string base = sep == '\\' ? rootFolder(root) : std::string(root);
  bool rootEndsInSep = !base.empty() && isSep(base.back());
  std::string joined = base + (rootEndsInSep ? "" : std::string(1, sep)) + clean;
  if (sep == '\\') {
    std::string absRoot = cleanWindowsPath(base), absJoined = cleanWindowsPath(joined);
    std::string prefix = asciiLower(absRoot);
    // The prefix must end in a separator, or the root "C:\notes" would accept "C:\notes2\a".
    if (prefix.empty() || prefix.back() != '\\') prefix.push_back('\\');
    if (!asciiLower(absJoined).starts_with(prefix)) return fail("fora da pasta");
    return absJoined;
  }
  for (char& c : joined)
    if (c == '\\') c = sep;
  std::string prefix = asciiLower(base);
  if (!rootEndsInSep) prefix.push_back(sep);
  if (!asciiLower(joined).starts_with(prefix)) return fail("fora da pasta");
  return joined;
}

Result<std::string> safePlainPath(std::string_view root, std::string_view pagePath, char sep) {
  auto full = safePath(root, pagePath, sep);
  // Looks at the page's part only, so a root with "~" in its name stays usable.
  if (full && weirdPath(normalisedPath(pagePath))) return fail("caminho inválido");
  return full;
}

namespace {
bool deviceName(std::string_view seg) {
  // Cut at the first dot, so "con.a.b" is still a device. "com1.txt" is one as well, while "com10"
  // and "comma" are not.
  std::string_view stem = seg.substr(0, seg.find('.'));
  // Windows drops the blanks between a device name and its extension: "con .json" is CON.
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string base = asciiLower(stem);
  static const char* fixed[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* f : fixed)
    if (base == f) return true;
  if (!base.starts_with("com") && !base.starts_with("lpt")) return false;
  std::string_view n = std::string_view(base).substr(3);
  if (n.size() == 1 && n[0] >= '1' && n[0] <= '9') return true;
  // The superscript digits one to three (UTF-8) number ports too.
  return n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3";
}
}  // namespace

bool weirdPath(std::string_view path) {
  // A "~" appears in short 8.3 names, which can be a second name for a file. Backslashes count as
  // weird, so callers pass the form normalisedPath returns.
  for (char c : path)
    if (c == ':' || c == '~' || c == '\0' || c == '\\') return true;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (!seg.empty() && seg != "." && seg != "..") {
      // Windows drops dots and blanks at the end of a name, so "a.md." would open "a.md".
      if (seg.back() == '.' || seg.back() == ' ' || seg.front() == ' ') return true;
      if (deviceName(seg)) return true;
    }
    i = j + 1;
  }
  return false;
}

std::string normalisedPath(std::string_view path) {
  // The added slash makes the path rooted, so ".." cannot climb: "..\Data\A.md" gives "data/a.md".
  std::string p = "/" + std::string(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string out = asciiLower(cleanSlashPath(p));
  if (!out.empty() && out[0] == '/') out.erase(0, 1);
  return out;
}

std::string extensionOf(std::string_view normalised) {
  size_t slash = normalised.rfind('/');
  std::string_view last = slash == std::string_view::npos ? normalised : normalised.substr(slash + 1);
  // Only the last segment counts: "v1.2/readme" gives "", "a.tar.gz" gives ".gz".
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : asciiLower(last.substr(dot));
}

bool deleteAllowed(std::string_view pagePath) {
  std::string n = normalisedPath(pagePath);
  if (weirdPath(n)) return false;
  // Cleaning has dropped a trailing slash, so "data/" arrives as "data" and the folder itself is
  // refused; "data/../app/x" arrives as "app/x" and is refused as well.
  return n.starts_with("data/") || n.starts_with("assets/") || n.starts_with("compartilhados/");
}

}  // namespace qm
