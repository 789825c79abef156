#include "remote/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/socket.h"
#include "remote/http_common.h"
#include "remote/urls.h"

namespace qm {

namespace {

using namespace http_common;

using Clock = std::chrono::steady_clock;

// The public roots the client trusts, carried inside the program.
constexpr char kRoots[] =
#include "ca_bundle.inc"
    ;

#ifdef QM_HTTP2
// Offered in the TLS handshake; plain http stays 1.1. Each session drives one
// transfer at a time, so parallel transfers use connections of their own.
constexpr long kHttpVersion = CURL_HTTP_VERSION_2TLS;
#else
constexpr long kHttpVersion = CURL_HTTP_VERSION_1_1;
#endif

constexpr long kIdleSeconds = 90;
constexpr long kReceiveBlock = 256 * 1024;
// libcurl reads at most this much at a time however small the window.
constexpr long kSmallestBlock = 4 * 1024;

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// A URL the client can request, in its normal spelling, or why not.
struct CheckedUrl {
  std::string url;
  std::string error;  // the client error text when the URL is refused
};

// Resolves `ref` (absolute, or relative to `base` when given) the way browsers
// read an address: surrounding spaces and control characters dropped, tabs and
// line breaks removed, inner spaces escaped. A user name and password are
// dropped: the server is never sent credentials, and no text shows them.
// With `refuse_dots`, a path with a dot segment is refused rather than resolved.
CheckedUrl check_url(const std::string& ref, const std::string* base = nullptr,
                     bool refuse_dots = false) {
  std::string_view v = ref;
  while (!v.empty() && static_cast<unsigned char>(v.front()) <= 0x20) v.remove_prefix(1);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.remove_suffix(1);
  std::string s;
  for (char c : v) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ' ') s += "%20";
    else s += c;
  }
  CURLU* u = curl_url();
  if (!u) throw std::runtime_error("http client");
  CheckedUrl out;
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | (refuse_dots ? CURLU_PATH_AS_IS : 0);
  bool parsed = (!base || curl_url_set(u, CURLUPART_URL, base->c_str(), flags) == CURLUE_OK) &&
                curl_url_set(u, CURLUPART_URL, s.c_str(), flags) == CURLUE_OK &&
                curl_url_set(u, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
                curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
                curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0) == CURLUE_OK;
  char* text = nullptr;
  if (parsed && curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    out.url = text;
    curl_free(text);
    char* scheme = nullptr;
    char* host = nullptr;
    char* path = nullptr;
    bool web = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
               (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
    bool has_host = curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0';
    bool dots = refuse_dots && curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK &&
                has_dot_segment(path);
    curl_free(scheme);
    curl_free(host);
    curl_free(path);
    if (!web || !has_host || dots) out.error = "builder error for url (" + out.url + ")";
  } else {
    out.error = "builder error";
  }
  curl_url_cleanup(u);
  return out;
}

// Every hop's URL comes from check_url, in libcurl's normal spelling: the
// scheme is in lower case.
bool is_https(const std::string& url) { return url.rfind("https:", 0) == 0; }

// The conventional proxy variables.
void apply_proxy(CURL* easy, const std::string& url) {
  std::string proxy = proxy_variable(is_https(url));
  std::string no_proxy = no_proxy_variable();
  // An empty proxy turns libcurl's own reading of the variables off.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
}

// What one request/response exchange (one hop of a redirect chain) saw.
struct Exchange {
  const HttpGet* request = nullptr;
  std::chrono::milliseconds read_timeout{};
  Clock::time_point deadline;
  Clock::time_point end_by = Clock::time_point::max();  // the request's whole deadline
  long status = 0;
  std::string reason;
  std::string location;
  std::optional<uint64_t> length;  // as the head announces it
  bool redirect = false;   // the head asks to go elsewhere; its body is not read
  bool head_done = false;  // the final head arrived
  bool skipped = false;    // on_head declined the body
  bool stopped = false;    // on_data asked to stop
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 404 Not Found": a new head (also after 1xx heads).
    x.status = 0;
    x.reason.clear();
    x.location.clear();
    x.length.reset();
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    rest = trim_line(rest);
    size_t sp = rest.find(' ');
    for (char c : rest.substr(0, sp))
      if (c >= '0' && c <= '9') x.status = x.status * 10 + (c - '0');
    x.reason = sp == std::string_view::npos ? "" : std::string(trim_line(rest.substr(sp)));
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    if (x.location.empty() && same_name(name, "Location"))
      x.location = trim_line(line.substr(colon + 1));
    if (same_name(name, "Content-Length")) {
      std::string_view digits = trim_line(line.substr(colon + 1));
      uint64_t v = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec == std::errc() && end == digits.data() + digits.size()) x.length = v;
    }
    return n;
  }
  if (trim_line(line).empty()) {
    if (x.status >= 100 && x.status < 200) return n;  // an interim head; the real one follows
    x.deadline = Clock::now() + x.read_timeout;
    if (is_redirect(x.status) && !x.location.empty()) {
      // Followed at once: a redirect's body may trickle for as long as the
      // server likes, and nobody reads it.
      x.redirect = true;
      return 0;
    }
    x.head_done = true;
    if (x.request->on_head && !x.request->on_head(static_cast<int>(x.status))) {
      x.skipped = true;
      return 0;  // ends the transfer without reading the body
    }
    if (x.request->on_length && x.length) x.request->on_length(*x.length);
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  size_t n = size * count;
  if (x.head_done && x.request->on_data && !x.request->on_data(data, n)) {
    x.stopped = true;
    return 0;
  }
  x.deadline = Clock::now() + x.read_timeout;
  return n;
}

// Trusted roots read once from their text. Reading the carried bundle costs
// more than the rest of a handshake; libcurl would read it again for every
// connection, inside the time the read time-out allows.
class Roots {
 public:
  explicit Roots(std::string pem) : pem_(std::move(pem)) {
    BIO* bio = BIO_new_mem_buf(pem_.data(), static_cast<int>(pem_.size()));
    if (!bio) throw std::runtime_error("http client");
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
      X509* cert = sk_X509_INFO_value(infos, i)->x509;
      if (cert && X509_up_ref(cert) == 1) certs_.push_back(cert);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
  }
  ~Roots() {
    for (X509* cert : certs_) X509_free(cert);
  }
  Roots(const Roots&) = delete;
  Roots& operator=(const Roots&) = delete;

  const std::string& pem() const { return pem_; }
  // Adding a read certificate only takes a reference to it.
  void add_to(X509_STORE* store) const {
    for (X509* cert : certs_) X509_STORE_add_cert(store, cert);
    ERR_clear_error();
  }

 private:
  std::string pem_;
  std::vector<X509*> certs_;
};

// Clients made one after another trust the same roots: the last set read is kept.
std::shared_ptr<const Roots> read_roots(const std::string& pem) {
  static std::mutex lock;
  static std::shared_ptr<const Roots> last;
  std::lock_guard<std::mutex> l(lock);
  if (!last || last->pem() != pem) last = std::make_shared<const Roots>(pem);
  return last;
}

}  // namespace

// One easy handle and the multi handle that drives it. The multi handle owns
// the connections, so a session reused by the next request reuses them too.
// A connection keeps the receive buffer it was opened with: a session serves
// only requests of its own receive window.
struct Session {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  uint64_t window = 0;
  ~Session() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

struct HttpClient::Impl {
  ClientConfig config;
  std::once_flag roots_read;
  std::shared_ptr<const Roots> roots;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  std::mutex pool_lock;
  std::vector<std::unique_ptr<Session>> idle;  // last in, first out: the warmest connection

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  }

  std::unique_ptr<Session> take(uint64_t window) {
    {
      std::lock_guard<std::mutex> l(pool_lock);
      for (size_t i = idle.size(); i-- > 0;) {
        if (idle[i]->window != window) continue;
        auto s = std::move(idle[i]);
        idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
        return s;
      }
    }
    return open(window);
  }

  void give_back(std::unique_ptr<Session> s) {
    std::lock_guard<std::mutex> l(pool_lock);
    idle.push_back(std::move(s));
  }

  // Read when the first https hop is about to start, so that plain http
  // never pays for it and the reading does not count against the read time-out.
  const Roots& trusted() {
    std::call_once(roots_read, [this] {
      std::string pem(kRoots, sizeof(kRoots) - 1);
      if (!config.extra_roots_pem.empty()) pem += "\n" + config.extra_roots_pem;
      roots = read_roots(pem);
    });
    return *roots;
  }

  // Every TLS connection: its own store, holding the roots read once.
  static CURLcode add_roots(CURL*, void* ssl_ctx, void* user) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    static_cast<Impl*>(user)->trusted().add_to(store);
    return CURLE_OK;
  }

  // Before the connection is made, so that the window it offers is small from the start.
  static int hold_window(void* user, curl_socket_t socket, curlsocktype purpose) {
    auto window = *static_cast<const uint64_t*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && window != 0)
      (void)platform::set_receive_buffer(socket, static_cast<size_t>(window));
    return CURL_SOCKOPT_OK;
  }

  std::unique_ptr<Session> open(uint64_t window) {
    auto s = std::make_unique<Session>();
    s->window = window;
    long block = window == 0 ? kReceiveBlock
                             : static_cast<long>(std::clamp<uint64_t>(window, kSmallestBlock, kReceiveBlock));
    s->easy = curl_easy_init();
    s->multi = curl_multi_init();
    if (!s->easy || !s->multi) throw std::runtime_error("http client");
    CURL* e = s->easy;
    std::string agent = user_agent();
    bool ok =
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SHARE, share) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, kHttpVersion) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        // Redirects are followed here, hop by hop, so that each hop gets the
        // proxy of its own scheme and the error names the right URL.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(config.connect_timeout.count())) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_TIMEOUT, 0L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleSeconds) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
        // libcurl would otherwise hand one connection's store to the next,
        // and the roots would be added to a store already in use.
        curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::add_roots) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, block) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Impl::hold_window) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &s->window) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
    if (!ok) throw std::runtime_error("http client");
    return s;
  }

  // Runs one exchange to its end, or until the read time-out passes.
  // Answers libcurl's code and whether the time-out ended it.
  std::pair<CURLcode, bool> perform(Session& s, Exchange& x) {
    curl_multi_add_handle(s.multi, s.easy);
    CURLcode code = CURLE_OK;
    bool timed_out = false;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(s.multi, &running) != CURLM_OK) {
        code = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(s.multi, &left))
          if (m->msg == CURLMSG_DONE) code = m->data.result;
        break;
      }
      auto now = Clock::now();
      Clock::time_point until = std::min(x.deadline, x.end_by);
      if (now >= until) {
        timed_out = true;
        break;
      }
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                  std::chrono::milliseconds(1);
      curl_multi_poll(s.multi, nullptr, 0, static_cast<int>(std::min<int64_t>(wait.count(), 1000)),
                      nullptr);
    }
    // Removing an unfinished transfer closes its connection.
    curl_multi_remove_handle(s.multi, s.easy);
    return {code, timed_out};
  }

  HttpResult get(const HttpGet& request) {
    HttpResult result;
    // Paths come from the server's own documents: none may lead above the
    // address they were joined to. A redirect's Location is resolved as usual.
    CheckedUrl first = check_url(request.url, nullptr, true);
    result.url = first.url.empty() ? without_credentials(request.url) : first.url;
    if (!first.error.empty()) {
      result.stage = HttpResult::kNoHead;
      result.error = first.error;
      return result;
    }

    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    if (request.no_cache) headers = curl_slist_append(headers, "Cache-Control: no-cache");
    std::string range = request.range_from ? std::to_string(*request.range_from) + "-" : "";

    std::unique_ptr<Session> session = take(request.receive_window);
    CURL* e = session->easy;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_RANGE, request.range_from ? range.c_str() : nullptr);

    Clock::time_point end_by =
        request.deadline ? Clock::now() + *request.deadline : Clock::time_point::max();
    for (int hops = 0;; ++hops) {
      if (is_https(result.url)) trusted();
      Exchange x;
      x.request = &request;
      x.end_by = end_by;
      x.read_timeout = config.read_timeout;
      x.deadline = Clock::now() + config.read_timeout;
      curl_easy_setopt(e, CURLOPT_URL, result.url.c_str());
      apply_proxy(e, result.url);
      curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
      auto [code, timed_out] = perform(*session, x);
      result.status = static_cast<int>(x.status);
      result.reason = x.reason;

      if (x.stopped) {
        result.stage = HttpResult::kStopped;
      } else if (x.skipped) {
        result.stage = HttpResult::kDone;
      } else if (x.redirect) {
        CheckedUrl next = check_url(x.location, &result.url);
        // Once on https, never back to plain http.
        bool downgrade = is_https(result.url) && !is_https(next.url);
        if (hops == kMaxRedirects || !next.error.empty() || downgrade) {
          result.stage = HttpResult::kNoHead;
          result.error = redirect_error(result.url);
        } else {
          result.url = next.url;
          continue;
        }
      } else if (timed_out || code != CURLE_OK) {
        result.stage = x.head_done ? HttpResult::kBody : HttpResult::kNoHead;
        result.error = x.head_done ? body_error(result.url) : sending_error(result.url);
      } else {
        result.stage = HttpResult::kDone;
      }
      break;
    }

    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
    give_back(std::move(session));
    curl_slist_free_all(headers);
    return result;
  }
};

bool set_up_http() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

void end_http_thread() { OPENSSL_thread_stop(); }

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  if (!set_up_http()) throw std::runtime_error("http client");
  impl_->config = client_config();
  impl_->share = curl_share_init();
  if (!impl_->share) throw std::runtime_error("http client");
  // Connections themselves stay with each session: libcurl does not support
  // sharing them between threads.
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  impl_->idle.clear();  // every easy handle goes before the share they use
  curl_share_cleanup(impl_->share);
}

HttpResult HttpClient::get(const HttpGet& request) { return impl_->get(request); }

std::optional<UrlParts> parse_url(const std::string& url) {
  CheckedUrl checked = check_url(url, nullptr, true);
  if (!checked.error.empty()) return std::nullopt;
  CURLU* u = curl_url();
  if (!u) throw std::runtime_error("http client");
  UrlParts out;
  out.url = checked.url;
  auto part = [&](CURLUPart which, std::string& to) {
    char* text = nullptr;
    bool got = curl_url_get(u, which, &text, 0) == CURLUE_OK;
    if (got) to = text;
    curl_free(text);
    return got;
  };
  std::string ignored;
  bool parsed = curl_url_set(u, CURLUPART_URL, checked.url.c_str(),
                             CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) == CURLUE_OK &&
                part(CURLUPART_SCHEME, out.scheme) && part(CURLUPART_HOST, out.host);
  if (parsed) {
    part(CURLUPART_PORT, out.port);
    out.query = part(CURLUPART_QUERY, ignored);
    out.fragment = part(CURLUPART_FRAGMENT, ignored);
  }
  curl_url_cleanup(u);
  if (!parsed) return std::nullopt;
  return out;
}

}  // namespace qm
