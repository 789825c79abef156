// The Windows client against a server on the build machine's side of Wine
// (tests/windows/http_server.py): the rules the libcurl client's tests pin.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "remote/http.h"
#include "remote/scoped_env.h"

namespace qm {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void clear_proxies(test::ScopedEnv& env) {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy"})
    env.set(name, std::nullopt);
}

class WindowsHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::istringstream ports(read_text(std::string(QM_HTTP_FIXTURE) + "/ports"));
    ports >> plain_ >> good_ >> wrong_;
    ASSERT_GT(plain_, 0) << "no test server in " << QM_HTTP_FIXTURE;
    client_config().extra_roots_pem = read_text(std::string(QM_HTTP_FIXTURE) + "/root.pem");
    // Long enough for a busy machine, short of the server's 60 s of silence.
    client_config().read_timeout = std::chrono::milliseconds(10000);
  }
  void TearDown() override { client_config() = ClientConfig(); }

  std::string http(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(plain_) + path;
  }
  std::string https(const std::string& path, int port = 0) {
    return "https://localhost:" + std::to_string(port ? port : good_) + path;
  }

  struct Got {
    HttpResult result;
    std::string body;
  };
  Got get(const std::string& url, HttpGet request = {}) {
    Got got;
    request.url = url;
    request.on_data = [&](const char* data, size_t size) {
      got.body.append(data, size);
      return true;
    };
    got.result = HttpClient().get(request);
    return got;
  }

  int plain_ = 0, good_ = 0, wrong_ = 0;
};

TEST_F(WindowsHttpTest, AnswersAndFailures) {
  const auto done = HttpResult::kDone, no_head = HttpResult::kNoHead, body = HttpResult::kBody;
  struct Case {
    std::string url;
    HttpResult::Stage stage;
    int status;
    std::string body_or_error;  // the body when done, else the client error text
    std::string final_url;      // "" for the URL as asked
  } cases[] = {
      {http("/ok"), done, 200, "hello", ""},
      {http("/no-such"), done, 404, "no such file", ""},
      {"http://player:secret@127.0.0.1:" + std::to_string(plain_) + "/hop/3", done, 200, "landed",
       http("/hop/0")},
      {http("/hop/10"), done, 200, "landed", http("/hop/0")},
      {http("/hop/11"), no_head, 302, "error following redirect for url (" + http("/hop/1") + ")",
       http("/hop/1")},
      {http("/to-https"), done, 200, "hello", https("/ok")},
      {http("/dir/relative"), done, 200, "hello", http("/ok?x=1")},
      {https("/to-http"), no_head, 301, "error following redirect for url (" + https("/to-http") + ")", ""},
      {https("/ok"), done, 200, "hello", ""},
      // Another root, a name the certificate does not carry, nobody listening.
      {https("/ok", wrong_), no_head, 0, "error sending request for url (" + https("/ok", wrong_) + ")", ""},
      {"https://127.0.0.1:" + std::to_string(good_) + "/ok", no_head, 0,
       "error sending request for url (https://127.0.0.1:" + std::to_string(good_) + "/ok)", ""},
      {"http://127.0.0.1:1/ok", no_head, 0, "error sending request for url (http://127.0.0.1:1/ok)", ""},
      {http("/silent"), no_head, 0, "error sending request for url (" + http("/silent") + ")", ""},
      {http("/cut"), body, 200, "request or response body error for url (" + http("/cut") + ")", ""},
      {http("/a/../ok"), no_head, 0, "builder error for url (" + http("/a/../ok") + ")", ""},
      {http("/a/%2e%2e/ok"), no_head, 0, "builder error for url (" + http("/a/%2e%2e/ok") + ")", ""},
      {"ftp://127.0.0.1/x", no_head, 0, "builder error for url (ftp://127.0.0.1/x)", ""},
      {"not a url", no_head, 0, "builder error", "not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Got got = get(c.url);
    EXPECT_EQ(got.result.stage, c.stage);
    EXPECT_EQ(got.result.status, c.status);
    EXPECT_EQ(c.stage == done ? got.body : got.result.error, c.body_or_error);
    EXPECT_EQ(got.result.url, c.final_url.empty() ? c.url : c.final_url);
  }
}

// What the whole-body fetches and the downloads build on: a stop asked for by
// the body's reader, and a body skipped after its head.
TEST_F(WindowsHttpTest, ReadersStopAndSkip) {
  HttpGet stop;
  stop.url = http("/ok");
  stop.on_data = [](const char*, size_t) { return false; };
  EXPECT_EQ(HttpClient().get(stop).stage, HttpResult::kStopped);

  HttpGet skip;
  skip.url = http("/no-such");
  int seen = 0;
  uint64_t length = 0;
  skip.on_head = [&](int status) { return (seen = status) == 200; };
  skip.on_length = [&](uint64_t n) { length = n; };
  skip.on_data = [](const char*, size_t) {
    ADD_FAILURE() << "a skipped body was read";
    return true;
  };
  HttpResult r = HttpClient().get(skip);
  EXPECT_EQ(r.stage, HttpResult::kDone);
  EXPECT_EQ(seen, 404);
  EXPECT_EQ(length, 0u);

  uint64_t announced = 0;
  HttpGet told;
  told.url = http("/ok");
  told.on_length = [&](uint64_t n) { announced = n; };
  HttpClient().get(told);
  EXPECT_EQ(announced, 5u);
}

TEST_F(WindowsHttpTest, HeadersSentAndReasonKept) {
  HttpGet request;
  request.no_cache = true;
  request.range_from = 5;
  std::string sent = get(http("/headers"), request).body;
  for (const char* line : {"accept: */*", "cache-control: no-cache", "range: bytes=5-",
                           "user-agent: QuillmarshLauncher/1.0.7"})
    EXPECT_NE(sent.find(line), std::string::npos) << line << " in\n" << sent;
  for (const char* never : {"accept-encoding", "cookie", "authorization"})
    EXPECT_EQ(sent.find(never), std::string::npos) << never << " in\n" << sent;
  EXPECT_EQ(get(http("/headers")).body.find("cache-control"), std::string::npos);

  Got odd = get(http("/odd"));
  EXPECT_EQ(odd.result.status, 503);
  EXPECT_EQ(odd.result.reason, "Busy Now");
}

TEST_F(WindowsHttpTest, ProxiesFromTheUsualVariables) {
  // The test server answers a request in proxy form itself.
  std::string proxy = "http://127.0.0.1:" + std::to_string(plain_);
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    bool proxied;
  } cases[] = {
      {{{"HTTP_PROXY", proxy}}, true},
      {{{"http_proxy", proxy}}, true},
      {{{"ALL_PROXY", proxy}}, true},
      {{{"HTTPS_PROXY", proxy}}, false},
      {{{"HTTP_PROXY", proxy}, {"NO_PROXY", "localhost"}}, false},
      {{{"HTTP_PROXY", proxy}, {"no_proxy", ".localhost"}}, false},
      {{{"ALL_PROXY", proxy}, {"NO_PROXY", "a.test, *"}}, false},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    clear_proxies(env);
    std::string seen;
    for (const auto& [name, value] : c.env) {
      env.set(name, value);
      seen += name + "=" + value + " ";
    }
    SCOPED_TRACE(seen);
    std::string body = get("http://localhost:" + std::to_string(plain_) + "/ok").body;
    if (c.proxied) EXPECT_EQ(body.rfind("via proxy http://localhost:", 0), 0u) << body;
    else EXPECT_EQ(body, "hello");
  }
}

// HTTPS through a proxy's tunnel (CONNECT), with the carried roots alone
// judging the server at its end.
TEST_F(WindowsHttpTest, HttpsThroughAProxysTunnel) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(plain_);
  auto tunnels = [&] { return std::stoi(get(http("/tunnels")).body); };
  const auto done = HttpResult::kDone, no_head = HttpResult::kNoHead;
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string url;
    HttpResult::Stage stage;
    std::string body_or_error;
    int tunnelled;
  } cases[] = {
      {{{"HTTP_PROXY", proxy}}, https("/ok"), done, "hello", 0},
      {{{"HTTPS_PROXY", proxy}, {"NO_PROXY", "localhost"}}, https("/ok"), done, "hello", 0},
      {{{"ALL_PROXY", proxy}}, https("/ok"), done, "hello", 1},
      {{{"https_proxy", proxy + "/"}}, https("/ok"), done, "hello", 1},
      {{{"HTTPS_PROXY", proxy}}, https("/ok"), done, "hello", 1},
      // Right after a tunnel to the good server: a request for another
      // server never goes through that one.
      {{{"HTTPS_PROXY", proxy}}, https("/ok", wrong_), no_head,
       "error sending request for url (" + https("/ok", wrong_) + ")", 1},
      // The proxy cannot reach the server: it answers 502 to the tunnel.
      {{{"HTTPS_PROXY", proxy}}, https("/ok", 1), no_head,
       "error sending request for url (" + https("/ok", 1) + ")", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env[0].first + " " + c.url);
    const int before = tunnels();
    Got got;
    {
      test::ScopedEnv env;
      clear_proxies(env);
      for (const auto& [name, value] : c.env) env.set(name, value);
      got = get(c.url);
    }
    EXPECT_EQ(got.result.stage, c.stage);
    EXPECT_EQ(c.stage == done ? got.body : got.result.error, c.body_or_error);
    EXPECT_EQ(tunnels() - before, c.tunnelled);
  }
}

}  // namespace
}  // namespace qm
