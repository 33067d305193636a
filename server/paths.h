#pragma once
// The path rules of the notebook folder, as pure functions with Windows path
// semantics (whatever the platform the code runs on): mapping a page path into
// the folder, the odd forms Windows treats specially, and the normalised form
// the write sandbox tests.
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm {

// Windows clean of a path with "\" separators: collapses separators, resolves
// "." and "..", keeps the volume name ("C:", "\\server\share"); "" gives ".".
std::string cleanWindowsPath(std::string_view path);
// "/" clean of a path: the same rules with "/" and no volume names.
std::string cleanSlashPath(std::string_view path);
bool isAbsWindowsPath(std::string_view path);
// The folder a notebook root (a folder's full Windows path) stands for: a bare
// volume name ("E:", "\\srv\share", what the folder of "E:\Quillmark.exe"
// is written as) is the top folder of that volume ("E:\", "\\srv\share\"),
// never a drive's current folder; any other root is returned as it is.
std::string rootFolder(std::string_view root);

// The full path of a page path inside root, or "caminho inválido" / "fora da
// pasta". Leading separators of the page path are ignored; "\" and "/" both
// separate. The result is root joined with the cleaned path by sep (the
// platform's separator; the rules themselves are always Windows').
Result<std::string> safePath(std::string_view root, std::string_view pagePath, char sep = '\\');
// safePath for the routes that look at a path or hand it to the shell without
// a sandbox rule of their own (list, stat, reveal, clipboard files): a page
// path whose normalised form weirdPath refuses is "caminho inválido" too.
Result<std::string> safePlainPath(std::string_view root, std::string_view pagePath, char sep = '\\');

// A path form that must never reach the file system: ":", "~", NUL or "\"
// anywhere; a "/"-segment (other than "", ".", "..") that ends in "." or " ",
// or begins with " "; a Windows device name (CON, PRN, AUX, NUL, COM1-9,
// COM¹-³, LPT1-9, LPT¹-³, CONIN$, CONOUT$) as a segment, in any case, with any
// extension, also with blanks before it ("con .json").
bool weirdPath(std::string_view path);

// "\" to "/", a "/" in front, "/" clean, lower case, the leading "/" dropped.
std::string normalisedPath(std::string_view path);
// The lower-case extension of the last segment ("" when it has no ".").
std::string extensionOf(std::string_view normalised);
// The normalised path lies in "data/", "assets/" or "compartilhados/".
bool deleteAllowed(std::string_view pagePath);

}  // namespace qm
