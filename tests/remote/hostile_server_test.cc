// The client and its callers against a server that does as it likes:
// connections dropped without a word, redirects whose bodies never end, a way
// back from https to http, paths that climb above the base address, bodies
// without end, and credentials in the address that must go nowhere.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "main/self_update.h"
#include "remote/channel.h"
#include "remote/get_json.h"
#include "remote/status_text.h"
#include "remote/urls.h"
#include "remote/whole_body.h"
#include "remote/scoped_env.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "main/status_commands.h"
#include "main/sync_commands.h"
#include "sync/sync_job.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Request;
using test::Response;

class QuietHost : public Host {
 public:
  void emit(const std::string&, const Json&) override {}
  void request_exit() override {}
};

// The server's base address is /game; the three fetches the launcher makes
// below it go through their own commands.
class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_config() = ClientConfig{};
    client_config().read_timeout = 1000ms;
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy", "TIDEWELL_UPDATE_URL"})
      env.set(name, std::nullopt);
    env.set("QUILLMARSH_UPDATE_URL", server.url("/game"));
  }
  void TearDown() override { client_config() = ClientConfig{}; }

  std::string fetch(HttpClient& client, const std::string& url) {
    auto r = get_json(client, url, kDocumentCeiling);
    if (!r.ok()) return r.error().text();
    return "ok " + write_json((*r));
  }
  std::string fetch(const std::string& url) {
    HttpClient client;
    return fetch(client, url);
  }

  static std::string answer(const Reply& r) { return r.ok ? "ok " + r.text() : r.error; }
  std::string channel() { return answer(fetch_channel(app)); }
  std::string manifest(const std::string& path) {
    return answer(sync_item(app, host, "", path, false));
  }
  std::string launcher(const std::string& path) {
    LauncherInfo info{"9.0.0", path, std::string(64, '0')};
    return answer(update_launcher(host, info, "1.0.7", base_url()));
  }

  std::vector<std::string> paths_seen() {
    std::vector<std::string> paths;
    for (const Request& r : server.requests()) paths.push_back(r.path);
    return paths;
  }

  test::ScopedEnv env;
  test::TempDir tmp;
  test::ScopedHome home{tmp.path()};
  HttpServer server;
  AppState app{Settings{(tmp / "game").string()}};
  QuietHost host;
};

TEST_F(HostileServerTest, ReusedConnectionClosedBeforeAnswering) {
  std::atomic<int> once{0};
  server.route("/doc", [](const Request&) { return Response::text(200, "{}"); });
  server.route("/once", [&once](const Request&) {
    Response r = Response::text(200, "{\"second\":true}");
    r.drop = once++ == 0;
    return r;
  });
  server.route("/never", [](const Request&) {
    Response r;
    r.drop = true;
    return r;
  });
  auto arrivals = [this](const std::string& path) {
    std::vector<int> ports;
    for (const Request& r : server.requests())
      if (r.path == path) ports.push_back(r.remote_port);
    return ports;
  };

  // The idle connection the server closed while the request was on its way:
  // sent once more, on a new connection.
  HttpClient client;
  EXPECT_EQ(fetch(client, server.url("/doc")), "ok {}");
  EXPECT_EQ(fetch(client, server.url("/once")), "ok {\"second\":true}");
  auto once_ports = arrivals("/once");
  ASSERT_EQ(once_ports.size(), 2u);
  EXPECT_EQ(once_ports[0], arrivals("/doc").at(0));
  EXPECT_NE(once_ports[1], once_ports[0]);

  // Only once: a new connection closed the same way is an answer.
  EXPECT_EQ(fetch(client, server.url("/doc")), "ok {}");
  EXPECT_EQ(fetch(client, server.url("/never")),
            "unreachable|error sending request for url (" + server.url("/never") + ")");
  EXPECT_EQ(arrivals("/never").size(), 2u);
  server.clear_requests();
  EXPECT_EQ(fetch(server.url("/never")),
            "unreachable|error sending request for url (" + server.url("/never") + ")");
  EXPECT_EQ(arrivals("/never").size(), 1u);
}

TEST_F(HostileServerTest, RedirectBodiesAreNeverWaitedFor) {
  server.route("/doc", [](const Request&) { return Response::text(200, "{\"at\":\"doc\"}"); });
  // Bodies that would hold the client far beyond its read time-out: one that
  // stops after a byte, and ones that trickle for half a minute, then break off.
  server.route("/stalled", [this](const Request&) {
    Response r = Response::redirect(server.url("/doc"));
    r.body = std::string(1000, 'x');
    r.stall_at = 1;
    r.stall_for = 60s;
    return r;
  });
  const size_t trickle_length = 300;
  auto handed = std::make_shared<std::atomic<size_t>>(0);
  for (int status : {301, 302, 303, 307, 308}) {
    server.route("/trickle/" + std::to_string(status), [=](const Request&) {
      Response r = Response::redirect("/doc", status);
      r.generate = [handed](size_t) {
        ++*handed;
        return std::string(" ");
      };
      r.pace = 100ms;
      r.cut_at = trickle_length;
      return r;
    });
  }

  for (const char* path : {"/stalled", "/trickle/301", "/trickle/302", "/trickle/303",
                           "/trickle/307", "/trickle/308"}) {
    *handed = 0;
    EXPECT_EQ(fetch(server.url(path)), "ok {\"at\":\"doc\"}") << path;
    // The server learns that nobody reads when its next piece finds the
    // connection gone.
    EXPECT_LT(*handed, trickle_length) << path;
  }
}

TEST_F(HostileServerTest, TricklingDocumentsEndAtTheirDeadline) {
  // Never silent for the read time-out, but a minute in all without the deadline.
  client_config().document_deadline = 1500ms;
  client_config().manifest_deadline = 1500ms;
  auto trickle = [](const Request&) {
    Response r = Response::text(200, "");
    // "{", a minute of spaces, "}": whole, it would read.
    r.generate = [](size_t offset) {
      return std::string(offset == 0 ? "{" : offset < 600 ? " " : offset == 600 ? "}" : "");
    };
    r.pace = 100ms;
    return r;
  };
  server.route("/game/channels/stable.json", trickle);
  server.route("/game/m/slow.json", trickle);
  server.route("/doc", trickle);
  server.route("/hop", [this](const Request&) { return Response::redirect(server.url("/doc")); });

  const std::string broken = "bad_response|error decoding response body";
  EXPECT_EQ(fetch(server.url("/hop")), broken);
  EXPECT_EQ(channel(), broken);
  EXPECT_EQ(manifest("m/slow.json"), broken);
}

TEST_F(HostileServerTest, NoWayBackFromHttpsToHttp) {
  // The default time-outs: on a busy machine two TLS handshakes may take
  // longer than the short one of the other tests.
  client_config() = ClientConfig{};
  test::TestCa ca = test::make_test_ca();
  client_config().extra_roots_pem = ca.root_pem;
  HttpServer tls(ca.server);
  std::string plain_doc = server.url("/doc");
  std::string upper = "HTTP" + plain_doc.substr(4);
  server.route("/doc", [](const Request&) { return Response::text(200, "{\"at\":\"plain\"}"); });
  tls.route("/doc", [](const Request&) { return Response::text(200, "{\"at\":\"tls\"}"); });
  tls.route("/down", [&](const Request&) { return Response::redirect(plain_doc); });
  tls.route("/down-upper", [&](const Request&) { return Response::redirect(upper, 301); });
  tls.route("/within", [](const Request&) { return Response::redirect("/doc", 307); });
  server.route("/up", [&](const Request&) { return Response::redirect(tls.url("/doc")); });

  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {tls.url("/down"), "unreachable|error following redirect for url (" + tls.url("/down") + ")"},
      {tls.url("/down-upper"),
       "unreachable|error following redirect for url (" + tls.url("/down-upper") + ")"},
      {tls.url("/within"), "ok {\"at\":\"tls\"}"},
      {server.url("/up"), "ok {\"at\":\"tls\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch(c.url), c.want) << c.url;
  for (const Request& r : server.requests()) EXPECT_NE(r.path, "/doc");
}

TEST_F(HostileServerTest, CredentialsInTheAddressGoNowhere) {
  int closed_port;
  {
    HttpServer gone;
    closed_port = gone.port();
  }
  std::string authority = "127.0.0.1:" + std::to_string(server.port());
  std::string with_secret = "http://user:secret@" + authority;
  server.route("/doc", [](const Request&) { return Response::text(200, "{}"); });
  server.route("/go", [&](const Request&) { return Response::redirect(with_secret + "/doc"); });
  server.route("/game/channels/stable.json",
               [](const Request&) { return Response::text(200, "{}"); });

  env.set("QUILLMARSH_UPDATE_URL", with_secret + "/game/");
  EXPECT_EQ(base_url(), server.url("/game"));

  struct Case {
    std::string what;
    std::function<std::string()> run;
    std::string want;
  } cases[] = {
      {"document", [&] { return fetch(with_secret + "/doc"); }, "ok {}"},
      {"redirect to an address with them", [&] { return fetch(server.url("/go")); }, "ok {}"},
      {"missing document", [&] { return fetch(with_secret + "/gone"); },
       "http|404 Not Found|" + server.url("/gone")},
      {"closed port",
       [&] { return fetch("http://user:secret@127.0.0.1:" + std::to_string(closed_port) + "/x"); },
       "unreachable|error sending request for url (http://127.0.0.1:" +
           std::to_string(closed_port) + "/x)"},
      {"other scheme", [&] { return fetch("ftp://user:secret@127.0.0.1/x"); },
       "unreachable|builder error for url (ftp://127.0.0.1/x)"},
      {"climbing path", [&] { return fetch(with_secret + "/a/../doc"); },
       "unreachable|builder error for url (" + server.url("/a/../doc") + ")"},
      {"channel", [&] { return channel(); }, "ok " + write_json(encode_channel(Channel{}))},
      {"manifest", [&] { return manifest("m/none.json"); },
       "http|404 Not Found|" + server.url("/game/m/none.json")},
      {"launcher", [&] { return launcher("bin/none"); },
       "HTTP status client error (404 Not Found) for url (" + server.url("/game/bin/none") + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.want) << c.what;
  EXPECT_GE(server.request_count(), 7u);
  for (const Request& r : server.requests()) {
    EXPECT_FALSE(r.has_header("Authorization")) << r.path;
    for (const auto& [name, value] : r.headers)
      EXPECT_EQ(value.find("secret"), std::string::npos) << r.path << " " << name;
  }
  EXPECT_EQ(
      status_error_text(500, "", with_secret + "/x"),
      "HTTP status server error (500 Internal Server Error) for url (" + server.url("/x") + ")");
}

TEST_F(HostileServerTest, ServerPathsStayBelowTheBaseAddress) {
  struct Case {
    std::string path;
    bool refused;
  } cases[] = {
      {"../x.json", true},
      {"a/../../x.json", true},
      {"./x.json", true},
      {"a/./x.json", true},
      {"a/..", true},
      {"a/.", true},
      {"%2e%2e/x.json", true},
      {"%2E%2e/x.json", true},
      {".%2e/x.json", true},
      {"%2e/x.json", true},
      {"a/%2E%2E/%2e%2E/x.json", true},
      {"a%2f..%2fx.json", true},
      {"a/..%5cx.json", true},
      {"a..b/x.json", false},
      {".../x.json", false},
      {".hidden/x.json", false},
      {"a%2eb.json", false},
      {"x.json..", false},
      {"%2e%2ex/y.json", false},
  };
  for (const auto& c : cases) {
    std::string url = server.url("/game/" + c.path);
    server.clear_requests();
    if (c.refused) {
      EXPECT_EQ(manifest(c.path), "unreachable|builder error for url (" + url + ")") << c.path;
      // The launcher's leading slashes are dropped before the same check.
      EXPECT_EQ(launcher("//" + c.path), "builder error for url (" + url + ")") << c.path;
      EXPECT_EQ(server.request_count(), 0u) << c.path;
    } else {
      EXPECT_EQ(manifest(c.path), "http|404 Not Found|" + url) << c.path;
      EXPECT_EQ(launcher(c.path), "HTTP status client error (404 Not Found) for url (" + url + ")")
          << c.path;
      EXPECT_EQ(paths_seen(), std::vector<std::string>(2, "/game/" + c.path)) << c.path;
    }
  }
  // Nothing was written for any of them.
  EXPECT_FALSE(std::filesystem::exists(tmp / "game"));
}

// A body made up as it is sent: `head`, then spaces up to `length` in all.
// Counts what it has handed out.
struct Padded {
  std::string head;
  uint64_t length;
  std::shared_ptr<std::atomic<uint64_t>> handed = std::make_shared<std::atomic<uint64_t>>(0);

  std::string operator()(size_t offset) const {
    if (offset >= length) return "";
    std::string piece = offset < head.size() ? head.substr(offset) : "";
    piece.resize(std::min<uint64_t>(64 * 1024, length - offset), ' ');
    *handed += piece.size();
    return piece;
  }
};

TEST_F(HostileServerTest, BodiesBeyondTheirCeilingStopAtOnce) {
  client_config() = ClientConfig{};
  const uint64_t gib = uint64_t{1} << 30;
  const std::string channel_head = "{}";
  const std::string manifest_head = "{\"version\":\"1\",\"files\":[]}";
  // What the sockets between the two ends may hold: Linux lets a receive
  // buffer grow to 32 MiB.
  const uint64_t slack = uint64_t{64} << 20;

  struct Case {
    std::string what;
    std::string path;  // below the base address
    std::string head;
    uint64_t ceiling;
    bool endless;  // chunked, with no end in sight; else 1 GiB announced
    std::function<std::string()> fetch;
    std::string want;
  } cases[] = {
      {"channel", "channels/stable.json", channel_head, kChannelCeiling, false,
       [&] { return channel(); }, "bad_response|error decoding response body"},
      {"channel", "channels/stable.json", channel_head, kChannelCeiling, true,
       [&] { return channel(); }, "bad_response|error decoding response body"},
      {"manifest", "m/game.json", manifest_head, kManifestCeiling, true,
       [&] { return manifest("m/game.json"); }, "bad_response|error decoding response body"},
      {"launcher", "bin/launcher", "", kProgramCeiling, true,
       [&] { return launcher("bin/launcher"); }, "error decoding response body"},
  };
  for (const auto& c : cases) {
    // The endless body's end is the test's own bound, which a client without
    // a ceiling would read whole and take.
    Padded body{c.head, c.endless ? c.ceiling + 2 * slack : gib};
    std::optional<uint64_t> length;
    if (!c.endless) length = body.length;
    server.route("/game/" + c.path, [body, length](const Request&) {
      Response r;
      r.generate = body;
      r.length = length;
      return r;
    });
    std::string what = c.what + (c.endless ? " endless" : " 1 GiB");
    EXPECT_EQ(c.fetch(), c.want) << what;
    EXPECT_LE(*body.handed, c.ceiling + slack) << what;
  }
}

TEST_F(HostileServerTest, CeilingIsTheLastByteAllowed) {
  server.route("/doc", [](const Request&) { return Response::text(200, "{ }"); });
  for (uint64_t ceiling : {uint64_t{2}, uint64_t{3}, uint64_t{4}}) {
    HttpClient client;
    auto body = get_json_text(client, server.url("/doc"), ceiling, 10s);
    EXPECT_EQ(body.ok() ? "ok " + *body : body.error().text(),
              ceiling < 3 ? "bad_response|error decoding response body" : "ok { }")
        << ceiling;

    std::string whole;
    HttpResult r = get_whole(client, server.url("/doc"), ceiling, &whole);
    EXPECT_EQ(r.stage, ceiling < 3 ? HttpResult::kBody : HttpResult::kDone) << ceiling;
    EXPECT_EQ(r.error, ceiling < 3
                           ? "request or response body error for url (" + server.url("/doc") + ")"
                           : "")
        << ceiling;
  }
}

}  // namespace
}  // namespace qm
