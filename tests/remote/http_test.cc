/*
 * Exercises the HTTP client against a local test server. get_json fetches one JSON document and
 * turns each failure into a kind and a text. HttpClient::get streams a body through the on_head,
 * on_length and on_data callbacks and reports the stage it reached. The fixture resets the shared
 * client_config() around every test and clears the proxy variables, so each test starts from the
 * same settings unless it changes them itself. Routes are registered before fetching, and
 * server.requests() then shows what the client actually sent, including the remote port that
 * identifies each connection.
 */
#include "remote/get_json.h"
#include "remote/status_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "base/launcher_version.h"
#include "remote/scoped_env.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Request;
using test::Response;

// A fresh configuration per test, short read time-out; defaults restored after.
class HttpClientTest : public ::testing::Test {
 protected:
  // Resets the process-wide configuration before each test. The 1000ms read time-out is far
  // shorter than the 20s stalls the routes use, so stalled reads fail quickly instead of slowing
  // the suite.
  void SetUp() override {
    client_config() = ClientConfig{};
    client_config().read_timeout = 1000ms;
    // Proxy variables of the machine running the tests must not steer them.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                             "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
      env.set(name, std::nullopt);
  }
  // Restores the defaults so options a test set, such as extra roots, cannot carry into the next
  // test.
  void TearDown() override { client_config() = ClientConfig{}; }

  // Reduces a fetch to one comparable string: the error's text on failure, or "ok " plus the
  // document rewritten by write_json. Rewriting drops the server's whitespace, so the body "
  // {\"a\": [1]} \n" compares as "ok {\"a\":[1]}".
  std::string fetch(const std::string& url) {
    HttpClient client;
    auto r = get_json(client, url, kDocumentCeiling);
    if (!r.ok()) return r.error().text();
    return "ok " + write_json((*r));
  }

  test::ScopedEnv env;
  HttpServer server;
};

// Fills n bytes with a repeating 'a' to 'z' cycle, so byte i is 'a' + i % 26; for example,
// content(28) is the alphabet followed by "ab". It is shared so route lambdas can capture it, and
// ranges of it can be checked with substr.
std::shared_ptr<const std::string> content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return std::make_shared<const std::string>(std::move(s));
}

TEST_F(HttpClientTest, JsonFetchOutcomes) {
  server.route("/ok", [](const Request&) { return Response::text(200, " {\"a\": [1]} \n"); });
  server.route("/created", [](const Request&) { return Response::text(201, "{}"); });
  server.route("/gone", [](const Request&) { return Response::text(404, "{}"); });
  server.route("/down", [](const Request&) { return Response::text(503, "{}"); });
  server.route("/odd", [](const Request&) { return Response::text(599, "{}"); });
  server.route("/text", [](const Request&) { return Response::text(200, "<html>", "text/html"); });
  server.route("/trailing", [](const Request&) { return Response::text(200, "{} {}"); });
  server.route("/empty", [](const Request&) { return Response::text(200, ""); });
  server.route("/cut", [](const Request&) {
    Response r = Response::text(200, "{\"a\": \"" + std::string(100000, 'x') + "\"}");
    // The connection closes after 50000 of about 100000 body bytes, leaving the JSON string
    // unterminated.
    r.cut_at = 50000;
    return r;
  });
  server.route("/stall-body", [](const Request&) {
    Response r = Response::text(200, "{\"a\": 1}");
    // The body stalls after 3 bytes for 20s, well past the read time-out, so the failure comes
    // while reading the body.
    r.stall_at = 3;
    r.stall_for = 20s;
    return r;
  });
  server.route("/stall-head", [](const Request&) {
    Response r = Response::text(200, "{}");
    // The head itself is held back, so the failure comes before any response arrives and reads as
    // a send error.
    r.delay_head = 20s;
    return r;
  });
  // Slower than the read time-out in total, but never silent for that long.
  server.route("/trickle", [](const Request&) {
    Response r = Response::text(200, "");
    // The body is 7 * 65536 = 458752 x's inside a JSON array. Each 200ms pause stays under the
    // 1000ms read time-out, so the whole transfer may take longer than that and still succeed.
    r.body = "[\"" + std::string(7 * 65536, 'x') + "\"]";
    r.pace = 200ms;
    return r;
  });

  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"/ok", "ok {\"a\":[1]}"},
      {"/created", "ok {}"},
      {"/gone", "http|404 Not Found|" + server.url("/gone")},
      {"/down", "http|503 Service Unavailable|" + server.url("/down")},
      {"/odd", "http|599 <unknown status code>|" + server.url("/odd")},
      {"/missing", "http|404 Not Found|" + server.url("/missing")},
      {"/text", "bad_response|error decoding response body"},
      {"/trailing", "bad_response|error decoding response body"},
      {"/empty", "bad_response|error decoding response body"},
      {"/cut", "bad_response|error decoding response body"},
      {"/stall-body", "bad_response|error decoding response body"},
      {"/stall-head", "unreachable|error sending request for url (" + server.url("/stall-head") + ")"},
  };
  // Statuses 200 and 201 decode. Other statuses give "http|", then status_text, then the requested
  // URL. A body that is not exactly one JSON value, or that ends early through a cut or a stall,
  // is bad_response. A head that never comes is unreachable.
  for (const auto& c : cases) EXPECT_EQ(fetch(server.url(c.path)), c.want) << c.path;
  // Only the prefix is compared, because the document holds 458752 characters.
  EXPECT_EQ(fetch(server.url("/trickle")).substr(0, 5), "ok [\"");
}

TEST_F(HttpClientTest, ErrorStatusBodyIsNotRead) {
  // The body would stall far beyond the default read time-out.
  client_config() = ClientConfig{};
  server.route("/gone", [](const Request&) {
    Response r = Response::text(404, "not here");
    r.stall_at = 1;
    r.stall_for = 30s;
    return r;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(server.url("/gone")), "http|404 Not Found|" + server.url("/gone"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(HttpClientTest, RequestHeaders) {
  server.route("/doc", [](const Request&) { return Response::text(200, "{}"); });
  server.route("/blob", [](const Request& q) { return Response::bytes(content(10), q); });
  EXPECT_EQ(fetch(server.url("/doc")), "ok {}");
  HttpClient client;
  HttpGet plain{server.url("/blob")};
  // This get has the URL, the second field left false, and range_from = 4, which must reach the
  // server as "bytes=4-".
  HttpGet ranged{server.url("/blob"), false, 4};
  EXPECT_EQ(client.get(plain).status, 200);
  EXPECT_EQ(client.get(ranged).status, 206);

  auto log = server.requests();
  // The log holds three requests in call order: the get_json fetch, the plain get and the ranged
  // get.
  ASSERT_EQ(log.size(), 3u);
  for (const Request& r : log) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"), std::string("QuillmarshLauncher/") + kLauncherVersion);
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_FALSE(r.has_header("Accept-Encoding"));
    EXPECT_FALSE(r.has_header("Cookie"));
    EXPECT_FALSE(r.has_header("Authorization"));
  }
  // Only the JSON fetch sends no-cache; the plain streaming get sends neither Cache-Control nor
  // Range.
  EXPECT_EQ(log[0].header("Cache-Control"), "no-cache");
  EXPECT_FALSE(log[1].has_header("Cache-Control"));
  EXPECT_FALSE(log[1].has_header("Range"));
  EXPECT_EQ(log[2].header("Range"), "bytes=4-");
}

TEST_F(HttpClientTest, Redirects) {
  // /hop/N redirects N more times before the document; odd hops use a relative Location.
  server.fallback([this](const Request& q) {
    // Any path that does not start with "/hop/" gets a 404.
    if (q.path.rfind("/hop/", 0) != 0) return Response::text(404, "");
    int n = std::stoi(q.path.substr(5));
    if (n == 0) return Response::text(200, "{\"hops\":\"done\"}");
    std::string next = "/hop/" + std::to_string(n - 1);
    // Odd n redirects with a relative Location and even n with an absolute one; n divisible by 3
    // uses 308, the rest 302. For example, /hop/6 answers 308 with the absolute URL of /hop/5.
    return Response::redirect(n % 2 ? next : server.url(next), n % 3 ? 302 : 308);
  });
  server.route("/to-ftp", [](const Request&) { return Response::redirect("ftp://127.0.0.1/x"); });
  server.route("/to-gone", [](const Request&) { return Response::redirect("/missing"); });

  EXPECT_EQ(fetch(server.url("/hop/10")), "ok {\"hops\":\"done\"}");
  // Ten redirects plus the final document make 11 requests, so ten hops are followed.
  EXPECT_EQ(server.request_count(), 11u);
  // /hop/11 needs an eleventh redirect, issued by /hop/1. The error names that URL, the one whose
  // redirect was refused.
  EXPECT_EQ(fetch(server.url("/hop/11")),
            "unreachable|error following redirect for url (" + server.url("/hop/1") + ")");
  // A redirect to a non-http scheme is refused, and the error names the URL that issued it.
  EXPECT_EQ(fetch(server.url("/to-ftp")),
            "unreachable|error following redirect for url (" + server.url("/to-ftp") + ")");
  // The status text names the URL as requested, not where it led.
  EXPECT_EQ(fetch(server.url("/to-gone")), "http|404 Not Found|" + server.url("/to-gone"));

  // A stream reports where it ended; redirect heads and bodies never reach the caller.
  HttpClient client;
  std::vector<int> heads;
  std::string body;
  HttpGet get{server.url("/hop/3")};
  std::vector<uint64_t> lengths;
  get.on_head = [&](int status) { heads.push_back(status); return true; };
  get.on_length = [&](uint64_t n) { lengths.push_back(n); };
  get.on_data = [&](const char* d, size_t n) { body.append(d, n); return true; };
  // The result's url is where the chain ended (/hop/0). The error texts above name the URL as
  // requested instead.
  HttpResult r = client.get(get);
  EXPECT_EQ(r.stage, HttpResult::kDone);
  EXPECT_EQ(r.url, server.url("/hop/0"));
  EXPECT_EQ(heads, std::vector<int>{200});
  // 15 is the byte length of {"hops":"done"}.
  EXPECT_EQ(lengths, std::vector<uint64_t>{15});  // the final head's only
  EXPECT_EQ(body, "{\"hops\":\"done\"}");
}

TEST_F(HttpClientTest, UnusableAddresses) {
  int closed_port;
  {
    // A server that is created and destroyed at once leaves a port with nothing listening, so
    // connecting to it is refused.
    HttpServer gone;
    closed_port = gone.port();
  }
  std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  // Text that does not parse as an absolute http URL fails before any request, with no URL in the
  // message. An ftp URL parses but is refused, so its message names it. The closed port fails at
  // send time.
  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {"", "unreachable|builder error"},
      {"/channels/stable.json", "unreachable|builder error"},
      {"not a url", "unreachable|builder error"},
      {"ftp://127.0.0.1/x", "unreachable|builder error for url (ftp://127.0.0.1/x)"},
      {closed, "unreachable|error sending request for url (" + closed + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch(c.url), c.want) << c.url;
}

TEST_F(HttpClientTest, StreamStages) {
  auto data = content(1 << 20);
  server.route("/blob", [data](const Request& q) { return Response::bytes(data, q); });
  server.route("/stall", [data](const Request& q) {
    Response r = Response::bytes(data, q);
    // Both failures strike after 100000 bytes, so exactly those bytes are delivered and the stage
    // is kBody.
    r.stall_at = 100000;
    r.stall_for = 20s;
    return r;
  });
  server.route("/cut", [data](const Request& q) {
    Response r = Response::bytes(data, q);
    r.cut_at = 100000;
    return r;
  });
  HttpClient client;
  std::string got;
  size_t pieces = 0;
  HttpGet get{server.url("/blob")};
  get.on_data = [&](const char* d, size_t n) {
    got.append(d, n);
    ++pieces;
    return true;
  };

  HttpResult whole = client.get(get);
  EXPECT_EQ(whole.stage, HttpResult::kDone);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.reason, "OK");
  EXPECT_EQ(got, *data);

  got.clear();
  // A ranged get answers 206 and delivers the data from byte 1000 on. Resetting range_from
  // afterwards makes later gets ask for the whole body again.
  get.range_from = 1000;
  EXPECT_EQ(client.get(get).status, 206);
  EXPECT_EQ(got, data->substr(1000));
  get.range_from.reset();

  for (const char* path : {"/stall", "/cut"}) {
    got.clear();
    get.url = server.url(path);
    HttpResult r = client.get(get);
    EXPECT_EQ(r.stage, HttpResult::kBody) << path;
    EXPECT_EQ(r.error, "request or response body error for url (" + get.url + ")");
    EXPECT_EQ(got, data->substr(0, 100000)) << path;
  }

  // The caller may stop the body, or decline it at the head.
  get.url = server.url("/blob");
  pieces = 0;
  // ++pieces < 2 is true for the first piece and false for the second, so the transfer stops after
  // two pieces with kStopped.
  get.on_data = [&](const char*, size_t) { return ++pieces < 2; };
  HttpResult stopped = client.get(get);
  EXPECT_EQ(stopped.stage, HttpResult::kStopped);
  EXPECT_EQ(pieces, 2u);

  pieces = 0;
  // Declining at the head still ends as kDone with the real status, and on_data is never called.
  get.on_head = [](int) { return false; };
  HttpResult declined = client.get(get);
  EXPECT_EQ(declined.stage, HttpResult::kDone);
  EXPECT_EQ(declined.status, 200);
  EXPECT_EQ(pieces, 0u);

  // The same client goes on working after all of that.
  get.on_head = nullptr;
  get.on_data = nullptr;
  EXPECT_EQ(client.get(get).stage, HttpResult::kDone);
}

// A connection keeps the receive buffer it was opened with: a capped transfer
// never rides on an uncapped connection, nor the other way round.
TEST_F(HttpClientTest, AReceiveWindowKeepsConnectionsOfItsOwn) {
  auto data = content(1 << 20);
  server.route("/blob", [data](const Request& q) { return Response::bytes(data, q); });
  HttpClient client;
  // Window is the receive_window set on the get; largest_piece is the biggest on_data chunk
  // allowed. A window of 0 allows 256 KiB pieces, 16 KiB caps them at 16 KiB, and even 1 may yield
  // pieces up to 4 KiB.
  struct Case {
    uint64_t window;
    size_t largest_piece;
  };
  // Each window twice in a row: the second reuses the first's connection.
  const Case cases[] = {{0, 256 << 10}, {0, 256 << 10}, {16 << 10, 16 << 10},
                        {16 << 10, 16 << 10}, {1, 4 << 10}, {1, 4 << 10}};
  // Remote ports seen for each window. One port per window means the connection was reused;
  // distinct ports across windows mean none was shared.
  std::map<uint64_t, std::set<int>> ports;  // by window
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.window);
    std::string got;
    size_t largest = 0;
    HttpGet get{server.url("/blob")};
    get.receive_window = c.window;
    get.on_data = [&](const char* d, size_t n) {
      got.append(d, n);
      largest = std::max(largest, n);
      return true;
    };
    EXPECT_EQ(client.get(get).stage, HttpResult::kDone);
    EXPECT_EQ(got, *data);
    EXPECT_LE(largest, c.largest_piece);
    // The last logged request is the one just made, so its remote port is the connection this
    // window used.
    ports[c.window].insert(server.requests().back().remote_port);
  }
  std::set<int> all;
  for (auto& [window, used] : ports) {
    EXPECT_EQ(used.size(), 1u) << "window " << window << ": its connection is reused";
    all.insert(used.begin(), used.end());
  }
  // There are as many distinct ports as windows, so no two windows shared a connection.
  EXPECT_EQ(all.size(), ports.size());
}

TEST_F(HttpClientTest, ThreadsShareOneClientAndReuseConnections) {
  // The default time-outs: eight connects at once overflow the test server's
  // short listen queue, and the ones dropped retry after a second.
  client_config() = ClientConfig{};
  auto data = content(200000);
  server.route("/blob", [data](const Request& q) { return Response::bytes(data, q); });
  HttpClient client;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  // Eight threads each make 25 gets through one client, 200 transfers of 200000 bytes in all.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        std::string got;
        HttpGet get{server.url("/blob")};
        get.on_data = [&](const char* d, size_t n) {
          got.append(d, n);
          return true;
        };
        HttpResult r = client.get(get);
        // Each bad transfer is reported on its own with stage, status, error and bytes received.
        if (r.stage == HttpResult::kDone && got == *data) ++good;
        else ADD_FAILURE() << r.stage << " " << r.status << " " << r.error << " " << got.size();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 200);
  std::set<int> connections;
  for (const Request& r : server.requests()) connections.insert(r.remote_port);
  // At most 8 distinct remote ports across 200 requests shows connections are reused rather than
  // opened for each request.
  EXPECT_LE(connections.size(), 8u);
}

TEST_F(HttpClientTest, VerifiesAgainstCarriedRootsOnly) {
  // Trust, not time-outs: on a busy machine two TLS handshakes may take longer
  // than the short read time-out of the other tests.
  client_config() = ClientConfig{};
  test::TestCa ca = test::make_test_ca();
  HttpServer tls_server(ca.server);
  tls_server.route("/doc", [](const Request&) { return Response::text(200, "{}"); });
  std::string url = tls_server.url("/doc");
  // Without extra roots the test authority is not trusted, so the TLS connect fails as a send
  // error.
  EXPECT_EQ(fetch(url), "unreachable|error sending request for url (" + url + ")");
  // Nor does the machine's store count, wherever OpenSSL would look for it.
  test::TempDir tmp;
  // The root is placed where SSL_CERT_FILE and SSL_CERT_DIR point, and it is still not trusted.
  test::write_file(tmp / "certs" / "root.pem", ca.root_pem);
  env.set("SSL_CERT_FILE", (tmp / "certs" / "root.pem").string());
  env.set("SSL_CERT_DIR", (tmp / "certs").string());
  EXPECT_EQ(fetch(url), "unreachable|error sending request for url (" + url + ")");
  // Only extra_roots_pem makes the server trusted.
  client_config().extra_roots_pem = ca.root_pem;
  EXPECT_EQ(fetch(url), "ok {}");
  // The roots follow every https hop, whatever the scheme's case or where it began.
  EXPECT_EQ(fetch("HTTPS" + url.substr(5)), "ok {}");
  HttpServer plain;
  // A plain http server redirects to the https URL; the roots still apply after that hop.
  plain.route("/go", [&](const Request&) { return Response::redirect(url); });
  EXPECT_EQ(fetch(plain.url("/go")), "ok {}");
  // Another authority's root does not vouch for this server.
  test::TestCa other = test::make_test_ca();
  client_config().extra_roots_pem = other.root_pem;
  // Assigning another authority's root replaces the earlier one, so the server is rejected again.
  EXPECT_EQ(fetch(url), "unreachable|error sending request for url (" + url + ")");
}

TEST_F(HttpClientTest, ProxyVariables) {
  // A stand-in proxy on loopback: it sees the absolute URL of the request.
  HttpServer proxy;
  // The proxy echoes the request path. A plain http request sent through a proxy carries the
  // absolute URL, so "via" shows the target.
  proxy.fallback([](const Request& q) { return Response::text(200, "{\"via\":\"" + q.path + "\"}"); });
  int dead_port;
  {
    HttpServer gone;
    dead_port = gone.port();
  }
  std::string dead = "http://127.0.0.1:" + std::to_string(dead_port);
  // Nothing listens at the target: only a proxy can answer.
  std::string target = "http://localhost:" + std::to_string(dead_port) + "/doc";
  std::string via = "ok {\"via\":\"" + target + "\"}";
  server.route("/doc", [](const Request&) { return Response::text(200, "{\"via\":\"none\"}"); });

  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string url;
    std::string want;
  } cases[] = {
      {{{"HTTP_PROXY", proxy.url()}}, target, via},
      {{{"http_proxy", proxy.url()}}, target, via},
      {{{"ALL_PROXY", proxy.url()}}, target, via},
      {{{"all_proxy", proxy.url()}}, target, via},
      {{{"HTTP_PROXY", proxy.url()}, {"ALL_PROXY", dead}}, target, via},
      {{{"HTTPS_PROXY", proxy.url()}}, target,
       "unreachable|error sending request for url (" + target + ")"},
      {{{"HTTP_PROXY", dead}, {"NO_PROXY", "127.0.0.1"}}, server.url("/doc"), "ok {\"via\":\"none\"}"},
      {{{"HTTP_PROXY", dead}, {"no_proxy", "127.0.0.1"}}, server.url("/doc"), "ok {\"via\":\"none\"}"},
  };
  for (const auto& c : cases) {
    // These variables are scoped to one iteration, so cases do not mix.
    test::ScopedEnv vars;
    for (const auto& [k, v] : c.vars) vars.set(k, v);
    EXPECT_EQ(fetch(c.url), c.want) << c.vars[0].first;
  }
}

TEST(StatusText, StandardPhrasesAndErrors) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  const std::string u = "https://h/x";
  struct Case {
    int status;
    std::string sent;
    std::string want;
  } cases[] = {
      {404, "Not Found", "HTTP status client error (404 Not Found) for url (https://h/x)"},
      {404, "", "HTTP status client error (404 Not Found) for url (https://h/x)"},
      {404, "Nothing Here", "HTTP status client error (404 Nothing Here) for url (https://h/x)"},
      {500, "Internal Server Error",
       "HTTP status server error (500 Internal Server Error) for url (https://h/x)"},
      {599, "", "HTTP status server error (599 <unknown status code>) for url (https://h/x)"},
      {599, "Odd", "HTTP status server error (599 Odd) for url (https://h/x)"},
  };
  // status_error_text uses the sent reason when it is non-empty, else the standard phrase or
  // "<unknown status code>". 4xx reads as a client error and 5xx as a server error.
  for (const auto& c : cases) EXPECT_EQ(status_error_text(c.status, c.sent, u), c.want);
}

}  // namespace
}  // namespace qm
