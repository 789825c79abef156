// Contents from several hosts: the base address first, then the channel's
// mirrors. A host that fails is left for the rest of the job, and the next
// one carries on from the bytes already on disk.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/http.h"
#include "remote/urls.h"
#include "sync/sync_fixture.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Request;
using test::Response;
using test::Files;

const Files kBuild = {{"Game.exe", "the game program"},
                      {"Data/level.pak", std::string(300 * 1024, 'l') + "end"},
                      {"Data/notes.txt", "notes of the build"}};

class MirrorsTest : public test::SyncFixture {
 public:
  HttpServer bad;
  HttpServer good;

  void SetUp() override {
    SyncFixture::SetUp();
    client_config() = ClientConfig{};
    // The base address publishes the documents only: its blobs are missing.
    publish("1", kBuild);
    for (const auto& [p, content] : kBuild)
      server.route(blob_path(content), [](const Request&) { return Response::text(404, "no"); });
    serve_all(good, [](std::shared_ptr<const std::string> c, const Request& r) {
      return Response::bytes(c, r);
    });
  }
  void TearDown() override {
    client_config() = ClientConfig{};
    SyncFixture::TearDown();
  }

 public:
  using Serve = std::function<Response(std::shared_ptr<const std::string>, const Request&)>;
  void serve_all(HttpServer& on, const Serve& serve, const Files& files = kBuild) {
    for (const auto& [p, content] : files) {
      auto shared = std::make_shared<const std::string>(content);
      on.route(blob_path(content), [shared, serve](const Request& r) { return serve(shared, r); });
    }
  }

  Reply sync_from(std::vector<std::string> mirrors) {
    stop.store(false);
    SyncRequest request{dir, server.url("/game"), "", "m/game.json", false};
    request.mirrors = std::move(mirrors);
    return Reply::from(run_sync(request, stop, host));
  }

  static std::vector<Request> blobs_seen(const HttpServer& s, const std::string& content) {
    std::vector<Request> out;
    for (auto& r : s.requests())
      if (r.path == blob_path(content)) out.push_back(r);
    return out;
  }
  static size_t blob_count(const HttpServer& s) {
    size_t n = 0;
    for (auto& r : s.requests()) n += r.path.rfind("/game/blobs/", 0) == 0;
    return n;
  }
};

std::string dead_address() {
  HttpServer gone;
  return gone.url("/game");  // nothing listens there once it is gone
}

struct BadMirror {
  const char* name;
  // Makes `bad` misbehave; answers the address to list for it.
  std::function<std::string(MirrorsTest&)> set_up;
  bool resumes;  // the good mirror continues the bad one's bytes with a range
};

const BadMirror kBadMirrors[] = {
    {"refuses connections", [](MirrorsTest&) { return dead_address(); }, false},
    {"answers 500",
     [](MirrorsTest& t) {
       t.serve_all(t.bad, [](auto, const Request&) { return Response::text(500, "down"); });
       return t.bad.url("/game");
     },
     false},
    {"serves wrong bytes",
     [](MirrorsTest& t) {
       t.serve_all(t.bad, [](std::shared_ptr<const std::string> c, const Request& r) {
         return Response::bytes(std::make_shared<const std::string>(c->size(), '?'), r);
       });
       return t.bad.url("/game");
     },
     false},
    // Last: its stalled answers hold the server's threads to the end.
    {"stalls halfway",
     [](MirrorsTest& t) {
       client_config().read_timeout = 1500ms;
       t.serve_all(t.bad, [](std::shared_ptr<const std::string> c, const Request& r) {
         Response out = Response::bytes(c, r);
         out.stall_at = c->size() / 2;
         out.stall_for = 60s;  // cut short when the server goes
         return out;
       });
       return t.bad.url("/game");
     },
     true},
};

TEST_F(MirrorsTest, AFailingHostIsLeftAndTheNextCompletesTheJob) {
  for (const auto& c : kBadMirrors) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    server.clear_requests();
    bad.clear_requests();
    good.clear_requests();
    std::string bad_address = c.set_up(*this);

    Reply r = sync_from({bad_address, good.url("/game")});
    ASSERT_TRUE(r.ok) << r.error;
    expect_installed(kBuild);
    for (const auto& [p, content] : kBuild) {
      SCOPED_TRACE(p);
      // Each failing host gets one try per content at most, never a retry.
      EXPECT_LE(blobs_seen(server, content).size(), 1u);
      EXPECT_LE(blobs_seen(bad, content).size(), 1u);
      std::vector<Request> served = blobs_seen(good, content);
      ASSERT_EQ(served.size(), 1u);
      std::string range = served[0].header("Range");
      if (c.resumes && !blobs_seen(bad, content).empty())
        EXPECT_EQ(range, "bytes=" + std::to_string(content.size() / 2) + "-");
      else
        EXPECT_EQ(range, "");
    }
    // The last word of the downloads names every host left, in the order
    // they failed, and the one that served.
    Json last;
    for (const auto& [event, payload] : host.events())
      if (payload.value("phase", "") == "downloading") last = payload;
    EXPECT_EQ(last["aside"], Json::array({server.url(), server_name(bad_address)}));
    EXPECT_EQ(last["server"], server_name(good.url()));
    client_config() = ClientConfig{};
  }
}

TEST_F(MirrorsTest, TheBaseAddressServesFirst) {
  for (const auto& [p, content] : kBuild) serve_blob(content);
  Reply r = sync_from({good.url("/game")});
  ASSERT_TRUE(r.ok) << r.error;
  expect_installed(kBuild);
  EXPECT_EQ(good.request_count(), 0u);
  for (const auto& [event, payload] : host.events()) EXPECT_FALSE(payload.contains("aside")) << payload;
}

TEST_F(MirrorsTest, EveryHostFailingFailsTheJobAsOneHostWould) {
  const Files one = {{"Data/level.pak", "level"}};
  publish("1", one);
  server.route(blob_path("level"), [](const Request&) { return Response::text(404, "no"); });
  serve_all(bad, [](auto, const Request&) { return Response::text(500, "down"); }, one);

  Reply r = sync_from({bad.url("/game"), bad.url("/game")});
  EXPECT_EQ(r.error, "download_failed|Data/level.pak|HTTP 500 Internal Server Error");
  EXPECT_EQ(blob_count(server), 1u);
  // The last host standing keeps the five attempts a single server gets;
  // the same address twice is one host.
  EXPECT_EQ(blob_count(bad), 5u);
}

TEST_F(MirrorsTest, TheProgressNamesTheServingHost) {
  std::string name = "http://127.0.0.1:" + std::to_string(good.port());
  // The mirror answers once the player has been told it serves.
  serve_all(good, [this, name](std::shared_ptr<const std::string> c, const Request& r) {
    for (int i = 0; i < 2000; ++i) {
      bool told = false;
      for (const auto& [event, payload] : host.events())
        told = told || (payload.contains("server") && payload["server"] == name);
      if (told) break;
      good.wait(5ms);
    }
    return Response::bytes(c, r);
  });

  Reply r = sync_from({good.url("/game")});
  ASSERT_TRUE(r.ok) << r.error;
  bool named = false;
  for (const auto& [event, payload] : host.events()) {
    if (!payload.contains("server")) continue;
    EXPECT_EQ(payload["phase"], "downloading");
    std::string server_name = payload["server"];
    EXPECT_TRUE(server_name == name || server_name == server.url()) << server_name;
    named = named || server_name == name;
  }
  EXPECT_TRUE(named);
  expect_installed(kBuild);
}

}  // namespace
}  // namespace qm
