// The client on Windows: the same rules as the libcurl one (http.cc) over the
// system's HTTP client (platform/web.h).
#include "remote/http.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/web.h"
#include "remote/http_common.h"
#include "remote/urls.h"

namespace qm {

namespace {

using namespace http_common;

using Clock = std::chrono::steady_clock;

// The built-in roots as one PEM text; sizeof counts the terminating NUL, which session() leaves
// out.
constexpr char kRoots[] =
#include "ca_bundle.inc"
    ;

// Each body read fills at most this many bytes, so on_data never gets a larger piece.
constexpr size_t kReceiveBlock = 256 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An absolute http or https URL in its parts, its text made from them.
struct Url {
  std::string scheme, host, port, path;  // path with its query, from "/"
  std::string text() const {
    bool v6 = host.find(':') != std::string::npos;
    return scheme + "://" + (v6 ? "[" + host + "]" : host) + (port.empty() ? "" : ":" + port) + path;
  }
};

// Browsers' reading of an address: surrounding spaces and controls dropped,
// tabs and line breaks removed, inner spaces escaped.
std::string cleaned(std::string_view v) {
  while (!v.empty() && static_cast<unsigned char>(v.front()) <= 0x20) v.remove_prefix(1);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.remove_suffix(1);
  // Example: "  a b\n " loses its outer space and line-break characters, then its inner space is
  // escaped, giving "a%20b".
  std::string s;
  for (char c : v) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ' ') s += "%20";
    else s += c;
  }
  return s;
}

// RFC 3986, 5.2.4.
std::string without_dots(std::string_view path) {
  std::vector<std::string_view> kept;
  // The path always starts with "/", so segments are read from index 1. Example: "/a/./b/../c"
  // keeps "a" and "c" and gives "/a/c"; "/a/b/.." gives "/a/" because a final "." or ".." leaves a
  // trailing slash; a ".." at the root removes nothing.
  size_t start = 1;
  bool trailing = false;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view seg = path.substr(start, end - start);
    trailing = end == path.size() && (seg == "." || seg == "..");
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (seg != ".") {
      kept.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (auto seg : kept) {
    out += '/';
    out.append(seg);
  }
  if (trailing || out.empty()) out += "/";
  return out;
}

std::optional<std::string> scheme_of(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
    return std::nullopt;
  for (char c : s.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  return lower(s.substr(0, colon));
}

// Nothing when the text cannot be read as an absolute URL with an authority.
std::optional<Url> parse(const std::string& s, bool keep_dots) {
  auto scheme = scheme_of(s);
  if (!scheme) return std::nullopt;
  std::string_view rest = std::string_view(s).substr(scheme->size() + 1);
  // Only URLs with an authority are accepted; it ends at the first "/", "?" or "#".
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);
  // The user name and password are dropped: never sent, never shown.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  Url u;
  u.scheme = *scheme;
  std::string_view port;
  // A bracketed IPv6 host may be followed only by ":port"; the brackets are not kept in the host.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = lower(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    // Without a colon, rfind gives npos and the whole authority is the host: "h.example:8080"
    // gives host "h.example", port "8080".
    size_t colon = authority.rfind(':');
    u.host = lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The port must be all digits up to 65535; "host:" with nothing after the colon is accepted
    // and keeps no port.
    if (ec != std::errc() || p != port.data() + port.size() || value > 65535) return std::nullopt;
    u.port = std::string(port);
  }
  // The fragment is dropped and never sent; dot removal touches only the path, never the query.
  std::string_view path = rest.substr(0, rest.find('#'));
  size_t q = path.find('?');
  std::string p(path.substr(0, q));
  if (p.empty() || p[0] != '/') p = "/" + p;
  // With keep_dots the path stays as written, so check_url can still see and refuse its dot
  // segments.
  if (!keep_dots) p = without_dots(p);
  u.path = p + (q == std::string_view::npos ? "" : std::string(path.substr(q)));
  return u;
}

// `ref` resolved against `base` (RFC 3986, 5.2.2), as text to parse.
std::string resolved(const std::string& ref, const Url& base) {
  // An absolute reference stands alone; "//h/x" takes the base scheme, "/x" the base origin, "?q"
  // the base path, "#f" the base itself; "c" against "/a/b?q" gives "/a/c".
  if (scheme_of(ref)) return ref;
  std::string origin = Url{base.scheme, base.host, base.port, ""}.text();
  if (ref.rfind("//", 0) == 0) return base.scheme + ":" + ref;
  if (ref.empty()) return base.text();
  if (ref[0] == '/') return origin + ref;
  std::string base_path = base.path.substr(0, base.path.find('?'));
  if (ref[0] == '?') return origin + base_path + ref;
  if (ref[0] == '#') return base.text();
  return origin + base_path.substr(0, base_path.rfind('/') + 1) + ref;
}

struct CheckedUrl {
  Url url;
  std::string text;
  std::string error;
};

// With refuse_dots, the URL keeps its dot segments and any dot segment is an error; without it, as
// for redirect targets, they are removed. An empty text means it could not be parsed at all, a
// non-empty error with text means it parsed but is refused.
CheckedUrl check_url(const std::string& ref, const Url* base = nullptr, bool refuse_dots = false) {
  std::string s = cleaned(ref);
  if (base) s = resolved(s, *base);
  CheckedUrl out;
  auto u = parse(s, refuse_dots);
  if (!u) {
    out.error = "builder error";
    return out;
  }
  out.url = *u;
  out.text = u->text();
  // Only http and https with a non-empty host can be requested.
  bool web = u->scheme == "http" || u->scheme == "https";
  if (!web || u->host.empty() || (refuse_dots && has_dot_segment(u->path.substr(0, u->path.find('?')))))
    out.error = "builder error for url (" + out.text + ")";
  return out;
}

// "http://proxy:3128/" as the system's list wants it: "proxy:3128".
std::string proxy_server(std::string v) {
  if (size_t sep = v.find("://"); sep != std::string::npos) v = v.substr(sep + 3);
  v = v.substr(0, v.find('/'));
  if (size_t at = v.rfind('@'); at != std::string::npos) v = v.substr(at + 1);
  return v;
}

// The conventional variables: the proxy for one scheme, and the hosts
// reached directly, as the system's bypass list.
void read_proxy(bool https, platform::WebOptions& o) {
  std::string proxy = proxy_variable(https);
  o.proxy = proxy.empty() ? "" : proxy_server(proxy);
  std::string no_proxy = no_proxy_variable(), bypass;
  // NO_PROXY is split on commas with surrounding spaces trimmed; empty entries are skipped, and
  // the loop ends once start passes the text's end. ".example.com" becomes
  // "example.com;*.example.com", and "*" clears the proxy.
  for (size_t start = 0; start <= no_proxy.size();) {
    size_t end = std::min(no_proxy.find(',', start), no_proxy.size());
    std::string name(no_proxy.substr(start, end - start));
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    start = end + 1;
    if (name.empty()) continue;
    if (name == "*") o.proxy.clear();  // Wine passes over a "*" in the list
    if (name[0] == '.') name.erase(0, 1);
    // A name covers itself and every name below it.
    if (!bypass.empty()) bypass += ';';
    bypass += name + ";*." + name;
  }
  // A bypass list matters only with a proxy, so it is kept only then.
  o.bypass = o.proxy.empty() ? "" : bypass;
}

platform::WebTarget target_of(const Url& u) {
  platform::WebTarget t;
  t.https = u.scheme == "https";
  t.host = u.host;
  // stoi cannot fail here: parse accepted only digits up to 65535.
  t.port = u.port.empty() ? (t.https ? 443 : 80) : static_cast<uint16_t>(std::stoi(u.port));
  t.path = u.path;
  return t;
}

}  // namespace

struct HttpClient::Impl {
  ClientConfig config;
  // One session a scheme, each with its own proxy; made at its first request.
  std::mutex lock;
  // Indexed by the https flag: 0 for http, 1 for https. A session is created once and never
  // replaced, so the reference session() returns stays valid while the client lives.
  std::unique_ptr<platform::WebSession> sessions[2];  // http, https

  platform::WebSession& session(bool https) {
    std::lock_guard<std::mutex> l(lock);
    auto& s = sessions[https];
    if (!s) {
      platform::WebOptions o;
      o.user_agent = user_agent();
      o.connect_timeout = config.connect_timeout;
      if (https) {
        o.roots_pem = std::string(kRoots, sizeof(kRoots) - 1);
        // Extra roots follow the built-in ones after a newline.
        if (!config.extra_roots_pem.empty()) o.roots_pem += "\n" + config.extra_roots_pem;
      }
      read_proxy(https, o);
      s = std::make_unique<platform::WebSession>(o);
    }
    return *s;
  }

  HttpResult get(const HttpGet& request) {
    HttpResult result;
    CheckedUrl hop = check_url(request.url, nullptr, true);
    // When the URL could not be parsed, the raw text is reported with its user name and password
    // removed.
    result.url = hop.text.empty() ? without_credentials(request.url) : hop.text;
    if (!hop.error.empty()) {
      result.stage = HttpResult::kNoHead;
      result.error = hop.error;
      return result;
    }
    // The same headers are sent at every redirect hop.
    std::vector<std::string> headers = {"Accept: */*"};
    if (request.no_cache) headers.push_back("Cache-Control: no-cache");
    if (request.range_from) headers.push_back("Range: bytes=" + std::to_string(*request.range_from) + "-");
    Clock::time_point end_by =
        request.deadline ? Clock::now() + *request.deadline : Clock::time_point::max();
    // At most the read time-out, and never past the request's deadline.
    auto wait = [&] {
      auto now = Clock::now();
      if (now >= end_by) return std::chrono::milliseconds(0);
      auto left = end_by == Clock::time_point::max()
                      ? config.read_timeout
                      : std::chrono::duration_cast<std::chrono::milliseconds>(end_by - now);
      return std::min(config.read_timeout, std::max(left, std::chrono::milliseconds(1)));
    };

    for (int hops = 0;; ++hops) {
      std::unique_ptr<platform::WebResponse> response;
      platform::WebTarget target = target_of(hop.url);
      // A request not started, or one the system client failed, ends as kNoHead with the sending
      // error.
      if (wait().count() > 0) response = session(target.https).get(target, headers, wait());
      if (!response) {
        result.stage = HttpResult::kNoHead;
        result.error = sending_error(result.url);
        return result;
      }
      result.status = response->status();
      result.reason = response->reason();
      auto location = response->header("Location");
      // A redirect status without a Location, or with an empty one, is treated as the final
      // response.
      if (is_redirect(result.status) && location && !location->empty()) {
        CheckedUrl next = check_url(*location, &hop.url);
        bool downgrade = hop.url.scheme == "https" && next.url.scheme != "https";
        // hops counts redirects already followed, so at most kMaxRedirects are followed and the
        // next one fails.
        if (hops == kMaxRedirects || !next.error.empty() || downgrade) {
          result.stage = HttpResult::kNoHead;
          result.error = redirect_error(result.url);
          return result;
        }
        hop = next;
        result.url = hop.text;
        continue;
      }
      // Skipping the body leaves the stage as kDone with the status set.
      if (request.on_head && !request.on_head(result.status)) return result;
      std::optional<uint64_t> announced;
      if (auto length = response->header("Content-Length")) {
        uint64_t v = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), v);
        // A Content-Length that is not all digits announces nothing, and on_length is not called.
        if (ec == std::errc() && end == length->data() + length->size()) announced = v;
      }
      if (announced && request.on_length) request.on_length(*announced);
      std::vector<char> block(kReceiveBlock);
      uint64_t received = 0;
      for (;;) {
        std::optional<size_t> got;
        if (wait().count() > 0) got = response->read(block.data(), block.size(), wait());
        // The system may end a body that its server cut short as if it were whole.
        if (!got || (*got == 0 && announced && received < *announced)) {
          result.stage = HttpResult::kBody;
          result.error = body_error(result.url);
          return result;
        }
        // A read of 0 with nothing owed is the body's end: kDone.
        if (*got == 0) return result;
        received += *got;
        if (request.on_data && !request.on_data(block.data(), *got)) {
          result.stage = HttpResult::kStopped;
          return result;
        }
      }
    }
  }
};

// Nothing needs setting up or freeing here; both are no-ops so callers use one interface on every
// platform.
bool set_up_http() { return true; }
void end_http_thread() {}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) { impl_->config = client_config(); }

HttpClient::~HttpClient() = default;

HttpResult HttpClient::get(const HttpGet& request) { return impl_->get(request); }

std::optional<UrlParts> parse_url(const std::string& url) {
  // The same checks get() makes first, so nothing is returned exactly when get() would fail with a
  // builder error.
  CheckedUrl checked = check_url(url, nullptr, true);
  if (!checked.error.empty()) return std::nullopt;
  const Url& u = checked.url;
  UrlParts out;
  out.url = checked.text;
  out.scheme = u.scheme;
  out.host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  out.port = u.port;
  out.query = u.path.find('?') != std::string::npos;
  // parse drops the fragment, so its presence is read from the cleaned original text.
  out.fragment = cleaned(url).find('#') != std::string::npos;
  return out;
}

}  // namespace qm
