#pragma once
// The fetch proxy, "/api/fetch": the page posts {"URL": address} and gets the
// file's bytes, streamed from a public web address, with its name, type and
// final address in the answer's headers. Nothing on the user's own computer
// or local network is ever reached: the address is checked as written, and
// every connection of every redirect goes through the same address check.
#include <chrono>
#include <cstdint>
#include <string>

#include "server/http.h"
#include "server/resolve.h"

namespace qm {

struct FetchConfig {
  Resolver resolve = systemResolve;
  // Addresses that count as public, comma-separated IP literals (test builds
  // only; "" otherwise).
  std::string testPublic;
  std::uint64_t maxBytes = 314572800;  // 300 MiB
  std::chrono::milliseconds limit{std::chrono::seconds(180)};
  std::chrono::milliseconds connectLimit{std::chrono::seconds(20)};
};

// The test address the build names (QM_FETCH_TEST_PUBLIC), "" in a release.
std::string fetchTestPublic();

// The redirect check of the fetch client: http or https, at most 8 redirects.
std::string fetchRedirect(std::string_view nextURL, int requestsMade);

void handleFetch(Call& c, const FetchConfig& cfg);

}  // namespace qm
