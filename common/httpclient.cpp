/*
 * Runs a GET over libcurl as a chain of single hops on one reused handle. For each hop get() pins
 * the host when there is a policy, sets all options again and performs the request; meanwhile
 * openSocket, onHeaderLine and onBodyData record what happened in that hop's SocketGate and Hop.
 * get() then reads those records to fail, return the head or go round again with the redirect's
 * address. The trust file is shared under trustMu and copied when a client is built, so a later
 * change does not reach existing clients.
 */
#include "common/httpclient.h"

#include <curl/curl.h>

#include <mutex>

#include "common/appstate.h"
#include "common/utf.h"

namespace qm {

namespace {

constexpr int kMaxRequests = 9;  // the first request and 8 redirects

std::mutex trustMu;
std::string trustFile;  // guarded by trustMu

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

std::string schemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return "";
  return asciiLower(url.substr(0, colon));
}

struct CurlList {
  curl_slist* list = nullptr;
  CurlList() = default;
  CurlList(const CurlList&) = delete;
  CurlList& operator=(const CurlList&) = delete;
  ~CurlList() { curl_slist_free_all(list); }
  void add(const std::string& s) {
    // A failed append returns null and leaves the old list intact; keeping the old pointer lets
    // the destructor still free it.
    if (curl_slist* n = curl_slist_append(list, s.c_str())) list = n;
  }
};

// State of one hop (one request and its answer).
struct Hop {
  const HttpHeadFn* onHead = nullptr;
  const HttpBodyFn* onBody = nullptr;
  CURL* h = nullptr;
  std::string url;
  bool headSeen = false;   // the final answer's head went to onHead
  bool location = false;   // the current head carries a Location
  std::string disposition; // the current head's Content-Disposition
  bool redirect = false;   // this answer is a redirect to follow
  HttpHead head;
  std::int64_t received = 0;
  bool stopped = false;    // the caller had enough
  std::string error;       // from a callback
};

// Called by libcurl once per header line, including the blank line that ends a head. Lines are
// gathered in the Hop until that blank one, where the status decides: interim heads are passed
// over, redirects are marked, and the rest goes to onHead. Returning anything other than len
// aborts the transfer.
size_t onHeaderLine(char* data, size_t size, size_t n, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  // One hop can bring several heads, such as a 103 before the 200; fields of the earlier one must
  // not leak into the final one.
  if (line.starts_with("HTTP/")) {  // a new head begins
    hop.location = false;
    hop.disposition.clear();
  }
  if (line.size() > 20 && asciiLower(line.substr(0, 20)) == "content-disposition:") {
    std::string_view v = line.substr(20);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
    hop.disposition = std::string(v);
  }
  if (line.size() > 9 && asciiLower(line.substr(0, 9)) == "location:") {
    std::string_view v = line.substr(9);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
    hop.location = !v.empty();
  }
  if (line != "\r\n" && line != "\n") return len;
  // End of one head: interim answers (1xx) are followed by the real one.
  long code = 0;
  curl_easy_getinfo(hop.h, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return len;
  // A redirect status without a Location has nowhere to go, so it counts as the final answer and
  // reaches the caller with its body.
  if (isRedirect(code) && hop.location) {
    // libcurl resolves the address once the answer is over.
    hop.redirect = true;
    return len;
  }
  curl_off_t cl = -1;
  curl_easy_getinfo(hop.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
  hop.head.status = static_cast<int>(code);
  hop.head.length = cl;
  hop.head.url = hop.url;
  char* type = nullptr;
  curl_easy_getinfo(hop.h, CURLINFO_CONTENT_TYPE, &type);
  hop.head.contentType = type ? type : "";
  hop.head.contentDisposition = hop.disposition;
  hop.headSeen = true;
  // An empty function tests false, which is how getText can pass nullptr here.
  if (*hop.onHead) {
    if (Status st = (*hop.onHead)(hop.head); !st) {
      hop.error = st.error();
      return 0;
    }
  }
  return len;
}

size_t onBodyData(char* data, size_t size, size_t n, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  size_t len = size * n;
  if (hop.redirect || !hop.headSeen) return len;  // a redirect's body is dropped
  hop.received += static_cast<std::int64_t>(len);
  if (*hop.onBody) {
    Result<bool> more = (*hop.onBody)(std::string_view(data, len));
    if (!more) {
      hop.error = more.error();
      return 0;
    }
    if (!*more) {
      hop.stopped = true;
      return 0;
    }
  }
  return len;
}

// The connect check of a client with a policy: every socket goes to the
// pinned address, and that address must be allowed.
struct SocketGate {
  ConnectPolicy* policy = nullptr;
  std::string pinned;
  bool refused = false;
};

// Called before libcurl opens a socket, with the address it is about to use. The raw bytes are
// compared with the pin, so the check does not depend on how the name was resolved. When a proxy
// is in use, the address seen here is the proxy's and must match as well.
curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* a) {
  SocketGate& gate = *static_cast<SocketGate*>(user);
  const auto* raw = reinterpret_cast<const unsigned char*>(&a->addr);
  std::string addr;
  // sockaddr_in holds the address at offset 4, sockaddr_in6 at offset 8.
  if (a->family == AF_INET && a->addrlen >= 8) addr.assign(reinterpret_cast<const char*>(raw + 4), 4);
  // addr stays empty for any other family or a short address, and the next test refuses an empty
  // one.
  if (a->family == AF_INET6 && a->addrlen >= 24) addr.assign(reinterpret_cast<const char*>(raw + 8), 16);
  if (purpose != CURLSOCKTYPE_IPCXN || addr.empty() || addr != gate.pinned || !gate.policy->allowed(addr)) {
    // libcurl would report only a failed connection; this flag lets get() answer with the policy's
    // own text.
    gate.refused = true;
    return CURL_SOCKET_BAD;
  }
  return socket(a->family, a->socktype, a->protocol);
}

// errbuf must not be null; when it is empty, libcurl's general text for the code is used instead.
std::string transportText(CURLcode rc, const char* errbuf) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return "tempo esgotado";
    case CURLE_PARTIAL_FILE:
      return "resposta incompleta: o corpo terminou antes do tamanho anunciado";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "endereço não encontrado";
    case CURLE_COULDNT_CONNECT:
      return "conexão recusada";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      return std::string("falha na conexão segura (") + (*errbuf ? errbuf : curl_easy_strerror(rc)) + ")";
    default:
      return std::string("falha na conexão (") + (*errbuf ? errbuf : curl_easy_strerror(rc)) + ")";
  }
}

}  // namespace

// requestsMade includes the request that answered with this redirect. The eighth redirect arrives
// with 8 made and passes; the ninth arrives with 9 and is refused.
std::string redirectRefusal(std::string_view nextURL, int requestsMade) {
  if (schemeOf(nextURL) != "https") return "redirecionamento inseguro recusado";
  if (requestsMade >= kMaxRequests) return "redirecionamentos demais";
  return "";
}

// The handle outlives a single get(), which is what keeps connections open between requests.
struct HttpClient::Impl {
  HttpOptions opts;
  std::string trust;
  CURL* h = nullptr;
  ~Impl() {
    if (h) curl_easy_cleanup(h);
  }
};

HttpClient::HttpClient(HttpOptions opts) : p_(std::make_unique<Impl>()) {
  globalInit();
  p_->opts = std::move(opts);
  std::lock_guard l(trustMu);
  p_->trust = trustFile;
}

// Defined here because unique_ptr needs the complete Impl to destroy it. A moved-from client has a
// null p_ and must not be used for requests.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpHead> HttpClient::get(const std::string& url, const HttpHeadFn& onHead, const HttpBodyFn& onBody) {
  using Clock = std::chrono::steady_clock;
  // Each hop gets only what remains: with a limit of 60 s and a first hop of 45 s, the second has
  // 15 s.
  const auto deadline = Clock::now() + p_->opts.timeout;
  if (!p_->h) p_->h = curl_easy_init();
  CURL* h = p_->h;
  if (!h) return fail("GET " + url + ": cliente HTTP indisponível");
  CurlList headers;
  for (const std::string& hdr : p_->opts.headers) headers.add(hdr);

  std::string current = url;
  for (int made = 0;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A remainder below one millisecond is cut to 0, which libcurl would read as no time limit at
    // all, so it has to end here.
    if (left.count() <= 0) return fail("GET " + current + ": tempo esgotado");
    // Built anew for each hop, since a pin belongs to the current host; it must stay alive until
    // the request is over.
    CurlList hopResolve;
    for (const std::string& r : p_->opts.resolve) hopResolve.add(r);
    SocketGate gate;
    if (p_->opts.policy) {
      // The URL reader's own idea of the host: numeric forms come back dotted.
      CURLU* u = curl_url();
      char* host = nullptr;
      char* port = nullptr;
      bool parsed = u && curl_url_set(u, CURLUPART_URL, current.c_str(), 0) == CURLUE_OK &&
                    curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
      std::string h = host ? host : "", pt = port ? port : "";
      curl_free(host);
      curl_free(port);
      if (u) curl_url_cleanup(u);
      if (!parsed) return fail("GET " + current + ": endereço inválido");
      // The URL reader returns an IPv6 literal in brackets; the policy gets "::1" for "[::1]".
      std::string bare = h.size() >= 2 && h.front() == '[' ? h.substr(1, h.size() - 2) : h;
      auto pin = p_->opts.policy->pin(bare);
      if (!pin) return fail("GET " + current + ": " + pin.error());
      gate.policy = p_->opts.policy.get();
      gate.pinned = pin->addr;
      // The resolve list pins a name: "host:port:address", an IPv6 address
      // in brackets. An IPv6 literal host gets no entry: libcurl before 8.13
      // cannot read one as the entry's host (the whole list is refused), and
      // it never resolves a literal anyway but connects to it as written.
      // The socket check holds the connection to the pinned address either way.
      if (!h.empty() && h.front() != '[') hopResolve.add(h + ":" + pt + ":" + pin->text);
    }
    Hop hop;
    hop.onHead = &onHead;
    hop.onBody = &onBody;
    hop.h = h;
    hop.url = current;
    char errbuf[CURL_ERROR_SIZE] = {0};

    // Clears the last hop's options, including pointers to its Hop, gate and error buffer, which
    // no longer exist. Open connections survive a reset.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Plain http is accepted for the first address; on redirects the rule decides, and the default
    // one demands https.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, (std::string("Quillmark/") + kVersion).c_str());
    // Without this, a proxy's answer to CONNECT would reach onHeaderLine, and its 200 would pass
    // for the final head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    // Revocation is checked where the platform can reach its lists; an
    // unreachable list does not fail the download (Schannel only).
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (!p_->trust.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, p_->trust.c_str());
    if (hopResolve.list) curl_easy_setopt(h, CURLOPT_RESOLVE, hopResolve.list);
    // An empty proxy string turns proxies off even when the environment names one.
    if (p_->opts.noProxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (p_->opts.connectTimeout.count() > 0)
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(p_->opts.connectTimeout.count()));
    if (gate.policy) {
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openSocket);
      curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &gate);
    }
    if (headers.list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    CURLcode rc = curl_easy_perform(h);
    ++made;
    // Tested before rc, because a callback that fails leaves only a general write error there.
    if (!hop.error.empty()) return fail(hop.error);
    // A refusal alone does not end the request: libcurl may have tried another address and
    // succeeded.
    if (gate.refused && rc != CURLE_OK) return fail("GET " + current + ": " + gate.policy->refusedText());
    if (rc != CURLE_OK && !(hop.stopped && rc == CURLE_WRITE_ERROR))
      return fail("GET " + current + ": " + transportText(rc, errbuf));

    if (hop.redirect) {
      char* next = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
      if (!next || !*next) return fail("GET " + current + ": redirecionamento sem destino válido");
      std::string nextURL = next;
      // A rule given in the options replaces the default entirely, its limit on the number of
      // redirects included.
      std::string why = p_->opts.redirect ? p_->opts.redirect(nextURL, made) : redirectRefusal(nextURL, made);
      if (!why.empty()) return fail("GET " + nextURL + ": " + why);
      current = nextURL;
      continue;
    }
    if (!hop.headSeen) return fail("GET " + current + ": resposta sem cabeçalho");
    // Lengths of 0 and -1 (none announced) are not compared, nor is a body the caller cut short.
    // No decoding is requested, so received counts the same bytes the server announced.
    if (!hop.stopped && hop.head.length > 0 && hop.received != hop.head.length)
      return fail("GET " + current + ": " + transportText(CURLE_PARTIAL_FILE, ""));
    return hop.head;
  }
}

Result<HttpText> HttpClient::getText(const std::string& url, size_t limit) {
  HttpText out;
  auto head = get(
      url, nullptr,
      [&](std::string_view piece) -> Result<bool> {
        // With a limit of 10 and pieces of 6 and 7 bytes, 6 and then 4 are kept and reading stops.
        // The subtraction cannot wrap, since no further piece comes once the limit is reached.
        // Reaching it is not an error, so a body of exactly limit bytes may have been cut.
        out.body.append(piece.substr(0, limit - out.body.size()));
        return out.body.size() < limit;
      });
  if (!head) return fail(head.error());
  out.head = *head;
  return out;
}

HttpClient safeHTTP(std::chrono::milliseconds limit) {
  HttpOptions o;
  o.timeout = limit;
  return HttpClient(std::move(o));
}

void setHttpTrustFile(const std::string& pemPath) {
  std::lock_guard l(trustMu);
  trustFile = pemPath;
}

}  // namespace qm
