#pragma once
// Which addresses a web view may show inside the program, which are handed
// to the user's default programs, and which are only refused.
#include <string_view>

namespace qm {

// True for about:, blob: and data: addresses and for plain http on the
// loopback server (127.0.0.1 or localhost, optional port, no user part).
bool localURL(std::string_view address);
// True for https://, http:// and mailto: addresses: openOutside hands these
// to the shell and refuses everything else.
bool outsideURL(std::string_view address);

// What a navigation in any view does.
struct NavVerdict {
  bool cancel = false;  // not local: the view stays where it is
  bool open = false;    // and the address goes to the default program
  bool operator==(const NavVerdict&) const = default;
};
NavVerdict navigationVerdict(std::string_view address, bool userInitiated);

// What a page's window.open does: a popup of the program, the default
// program (the request is handled, no window), or nothing at all (handled).
enum class NewWindowRoute { popup, outside, blocked };
NewWindowRoute newWindowRoute(std::string_view address);

}  // namespace qm
