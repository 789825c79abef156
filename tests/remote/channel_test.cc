#include "remote/channel.h"

#include <gtest/gtest.h>

#include "main/commands.h"
#include "main/pack_rules.h"
#include "main/status_commands.h"
#include "platform/platform.h"
#include "remote/ceilings.h"
#include "remote/http.h"
#include "remote/scoped_env.h"
#include "support/deep_json.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using namespace std::string_literals;
using test::nested;

using test::HttpServer;
using test::Request;
using test::Response;

const char kEmpty[] =
    R"({"version":"","manifest":"","size":0,"notes":[],"launcher":null,"message":null,)"
    R"("links":{},"packs":[]})";

// Published documents and what the page receives for them.
struct Normalised {
  const char* name;
  std::string doc;
  std::string want;
} const kNormalised[] = {
    {"empty", "{}", kEmpty},
    {"only version and manifest", R"({"version":"1.2","manifest":"m/1.2.json"})",
     R"({"version":"1.2","manifest":"m/1.2.json","size":0,"notes":[],"launcher":null,)"
     R"("message":null,"links":{},"packs":[]})"},
    {"null launcher and message", R"({"launcher":null,"message":null})", kEmpty},
    {"unknown keys dropped", R"({"extra":{"a":1,"a":2},"more":[null]})", kEmpty},
    {"largest size", R"({"size":18446744073709551615})",
     R"({"version":"","manifest":"","size":18446744073709551615,"notes":[],"launcher":null,)"
     R"("message":null,"links":{},"packs":[]})"},
    {"full",
     R"({"packs":[{"default":true,"description":{"fr":"F","en":"E"},"name":{"de":"D","en":"N"},)"
     R"("size":7,"manifest":"p.json","version":"2","id":"hd","x":1},)"
     R"({"id":"lo","version":"1","manifest":"l.json"}],)"
     R"("links":{"site":"https://s","discord":"https://d"},"message":"hello",)"
     R"("launcher":{"sha256":"ab","url":"/l.exe","version":"1.0.8","y":2},)"
     R"("notes":[{"version":"2","i18n":{}},)"
     R"({"items":["a","b"],"title":"T","date":"today","version":"1",)"
     R"("i18n":{"fr":{"title":"t","items":["x"],"b":{"z":1,"a":[{"d":1,"c":2}]}},"de":null}}],)"
     R"("size":5,"manifest":"g.json","version":"1.0","unknown":true})",
     R"({"version":"1.0","manifest":"g.json","size":5,"notes":[)"
     R"({"version":"2","date":"","title":"","items":[]},)"
     R"({"version":"1","date":"today","title":"T","items":["a","b"],)"
     R"("i18n":{"de":null,"fr":{"b":{"a":[{"c":2,"d":1}],"z":1},"items":["x"],"title":"t"}}}],)"
     R"("launcher":{"version":"1.0.8","url":"/l.exe","sha256":"ab"},"message":"hello",)"
     R"("links":{"discord":"https://d","site":"https://s"},"packs":[)"
     R"({"id":"hd","version":"2","manifest":"p.json","size":7,"name":{"de":"D","en":"N"},)"
     R"("description":{"en":"E","fr":"F"},"default":true},)"
     R"({"id":"lo","version":"1","manifest":"l.json","size":0,"name":{},"description":{},)"
     R"("default":false}]})"},
    {"manifest digests, written after their manifests",
     R"({"packs":[{"manifest_sha256":"ab","manifest":"p.json","version":"2","id":"hd"}],)"
     R"("manifest_sha256":"cd","manifest":"g.json"})",
     R"({"version":"","manifest":"g.json","manifest_sha256":"cd","size":0,"notes":[],)"
     R"("launcher":null,"message":null,"links":{},"packs":[{"id":"hd","version":"2",)"
     R"("manifest":"p.json","manifest_sha256":"ab","size":0,"name":{},"description":{},)"
     R"("default":false}]})"},
    {"repeats inside maps: the last wins",
     R"({"links":{"site":"a","site":"b"},)"
     R"("packs":[{"id":"p","version":"1","manifest":"m","name":{"en":"a","en":"b"},)"
     R"("description":{"en":"c","en":"d"}}],)"
     R"("notes":[{"version":"1","i18n":{"fr":{"t":1,"t":2},"fr":{"t":3}}}]})",
     R"({"version":"","manifest":"","size":0,"notes":[{"version":"1","date":"","title":"",)"
     R"("items":[],"i18n":{"fr":{"t":3}}}],"launcher":null,"message":null,)"
     R"("links":{"site":"b"},"packs":[{"id":"p","version":"1","manifest":"m","size":0,)"
     R"("name":{"en":"b"},"description":{"en":"d"},"default":false}]})"},
    {"translations: numbers as published, repeats inside unknown members",
     R"({"notes":[{"x":{"a":1,"a":2},"version":"1","i18n":{"fr":[-3,2.50,1E14,{"\u00e9":1,"z":0}]}}]})",
     R"({"version":"","manifest":"","size":0,"notes":[{"version":"1","date":"","title":"",)"
     R"("items":[],"i18n":{"fr":[-3,2.50,1E14,{"z":0,"é":1}]}}],"launcher":null,)"
     R"("message":null,"links":{},"packs":[]})"},
    // The note's translations sit at the fourth level; their keys are
    // ordered down to the last one allowed.
    {"translations as deep as allowed",
     R"({"notes":[{"version":"1","i18n":{"fr":)" + nested(507, R"({"b":1,"a":2})") + "}}]}",
     R"({"version":"","manifest":"","size":0,"notes":[{"version":"1","date":"","title":"",)"
     R"("items":[],"i18n":{"fr":)" + nested(507, R"({"a":2,"b":1})") +
         R"(}}],"launcher":null,"message":null,"links":{},"packs":[]})"},
};

// n mirrors named by number, and a channel that lists them.
std::string mirror_list(size_t n, const std::string& prefix = "https://m") {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? ",\"" : "\"") + prefix + std::to_string(i) + ".example/g\"";
  return out;
}

const Normalised kMirrors[] = {
    {"usable addresses kept in the client's spelling, the rest left out",
     R"({"mirrors":["https://cdn.example/game/","http://user:pw@M2.example:8080/g//","ftp://x/g",)"
     R"("not a url","https://","http://:80/g","https://q.example/g?x=1","https://f.example/g#f",)"
     R"("https://cdn.example/game",5,null,true,{"a":1,"a":2},["http://nested.example"],)"
     R"("https://d.example/a/../g","https://d.example/a/%2e%2e/g","https://i.example"]})",
     R"({"version":"","manifest":"","size":0,"notes":[],"launcher":null,"message":null,)"
     R"("links":{},"packs":[],"mirrors":["https://cdn.example/game","http://M2.example:8080/g",)"
     R"("https://i.example"]})"},
    {"no list, no mirrors", R"({"mirrors":"https://cdn.example/g"})", kEmpty},
    {"an object, no mirrors", R"({"mirrors":{"a":"https://cdn.example/g","a":1}})", kEmpty},
    {"null, no mirrors", R"({"mirrors":null})", kEmpty},
    {"at most 16", "{\"mirrors\":[" + mirror_list(20) + "]}",
     R"({"version":"","manifest":"","size":0,"notes":[],"launcher":null,"message":null,)"
     R"("links":{},"packs":[],"mirrors":[)" + mirror_list(16) + "]}"},
    {"only the first 64 entries are read",
     "{\"mirrors\":[" + mirror_list(64, "gopher://m") + ",\"https://late.example/g\"]}", kEmpty},
};

// Documents that break a rule; each is refused whole.
const std::string kRejected[] = {
    R"({"links":null})",
    R"({"links":{"site":1}})",
    R"({"notes":null})",
    R"({"packs":null})",
    R"({"version":null})",
    R"({"manifest":3})",
    R"({"message":5})",
    R"({"manifest_sha256":null})",
    R"({"manifest_sha256":["ab"]})",
    R"({"packs":[{"id":"a","version":"1","manifest":"m","manifest_sha256":null}]})",
    R"({"size":-1})",
    R"({"size":1.5})",
    R"({"size":1e3})",
    R"({"size":18446744073709551616})",
    R"({"size":"5"})",
    R"({"version":"1","version":"2"})",
    R"({"extra":1,"extra":2})",
    R"({"mirrors":[],"mirrors":["https://cdn.example/g"]})",
    R"({"packs":[{"id":"a","version":"1"}]})",
    R"({"packs":[{"id":"a","version":"1","manifest":"m","id":"b"}]})",
    R"({"packs":[{"id":"a","version":"1","manifest":"m","name":null}]})",
    R"({"packs":[{"id":"a","version":"1","manifest":"m","description":{"en":null}}]})",
    R"({"packs":[{"id":"a","version":"1","manifest":"m","default":"yes"}]})",
    R"({"packs":[1]})",
    R"({"notes":[{"title":"no version"}]})",
    R"({"notes":[{"version":"1","version":"2"}]})",
    R"({"notes":[{"version":"1","items":null}]})",
    R"({"notes":[{"version":"1","items":[1]}]})",
    R"({"notes":[{"version":"1","i18n":null}]})",
    R"({"notes":[{"version":"1","i18n":[]}]})",
    R"({"notes":[{"version":"1","items":{}}]})",
    R"({"notes":[{"version":"1","x":1,"x":{}}]})",
    R"({"notes":[[]]})",
    R"({"links":[]})",
    R"({"launcher":[]})",
    R"({"launcher":{"version":"1","url":"u"}})",
    R"({"launcher":{"version":"1","url":"u","sha256":"h","url":"v"}})",
    R"({"launcher":"1.0.8"})",
    "[]",
    "\"x\"",
    "null",
    "1",
    "{}\0"s,
    "{}\0garbage"s,
    R"({"version":"1"})" "\n\0{}"s,
    R"({"notes":[{"version":"1","i18n":{"fr":)" + nested(508, "{}") + "}}]}",
    R"({"notes":[{"version":"1","i18n":{"fr":)" + nested(100000) + "}}]}",
    R"({"extra":)" + nested(100000) + "}",
};

std::string normalised(const std::string& doc) {
  auto c = parse_channel(doc);
  return c ? write_channel(*c) : "rejected";
}

TEST(Channel, Normalises) {
  for (const auto& c : kNormalised) EXPECT_EQ(normalised(c.doc), c.want) << c.name;
}

TEST(Channel, MirrorsAreUsableAddressesOrLeftOut) {
  for (const auto& c : kMirrors) {
    EXPECT_EQ(normalised(c.doc), c.want) << c.name;
    EXPECT_EQ(normalised(normalised(c.doc)), c.want) << c.name << ": normal form again";
  }
}

TEST(Channel, Rejects) {
  for (const auto& doc : kRejected) EXPECT_EQ(normalised(doc), "rejected") << doc.substr(0, 60);
}

TEST(Channel, NormalFormDecodesToItself) {
  for (const auto& c : kNormalised) {
    auto again = parse_channel(c.want);
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(write_channel(*again), c.want) << c.name;
  }
}

// fetch_channel against a real server, through the environment's base address.
class FetchChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    client_config() = ClientConfig{};
    env.set("QUILLMARSH_UPDATE_URL", server.url("/game/"));
    env.set("TIDEWELL_UPDATE_URL", std::nullopt);
    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
      env.set(name, std::nullopt);
    server.route("/game/channels/stable.json", [this](const Request&) {
      return Response::text(status, body);
    });
  }

  std::string fetch() {
    Reply r = fetch_channel(app);
    return r.ok ? r.text() : r.error;
  }

  test::ScopedEnv env;
  HttpServer server;
  AppState app{default_settings()};
  int status = 200;
  std::string body;
};

TEST_F(FetchChannel, AnswersTheNormalisedDocument) {
  for (const auto& c : kNormalised) {
    body = c.doc;
    EXPECT_EQ(fetch(), c.want) << c.name;
  }
  auto log = server.requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].path, "/game/channels/stable.json");
  EXPECT_EQ(log[0].header("Cache-Control"), "no-cache");
}

TEST_F(FetchChannel, RefusesBrokenDocuments) {
  for (const auto& doc : kRejected) {
    body = doc;
    EXPECT_EQ(fetch(), "bad_response|error decoding response body") << doc.substr(0, 60);
  }
}

// A pack whose id could not name its files is left out of the list and the
// defaults; the rest of the channel serves.
TEST_F(FetchChannel, LeavesOutPacksWithBadIds) {
  body = R"({"version":"1","manifest":"g.json","packs":[)"
         R"({"id":"Bad.Id","version":"1","manifest":"b.json","default":true},)"
         R"({"id":"harbor","version":"2","manifest":"h.json","default":true},)"
         R"({"id":"","version":"1","manifest":"e.json"},)"
         R"({"id":"../market","version":"1","manifest":"m.json","default":true},)"
         R"({"id":")" + std::string(65, 'a') + R"(","version":"1","manifest":"l.json"}]})";
  Reply r = fetch_channel(app);
  ASSERT_TRUE(r.ok) << r.error;
  Json got = r.document();
  EXPECT_EQ(got["version"], "1");
  EXPECT_EQ(got["manifest"], "g.json");
  ASSERT_EQ(got["packs"].size(), 1u);
  EXPECT_EQ(got["packs"][0]["id"], "harbor");
  EXPECT_EQ(pre_ticked(Json{{"packs_chosen", false}}, got), std::set<std::string>{"harbor"});
}

// A body as long as the ceiling answers and one byte more is a broken body;
// the shapes that cost most to decode answer with nothing of them lost.
// (What they cost is bench/channel.py's to measure.)
TEST_F(FetchChannel, HostileShapesStillAnswer) {
  auto many = [](const std::string& piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i > 0 ? "," : "") + piece;
    return out;
  };
  const std::string note = R"({"notes":[{"version":"1","i18n":{"fr":[)";
  const std::string tail = "]}}]}";
  auto answer = [](const std::string& fr) {
    return R"({"version":"","manifest":"","size":0,"notes":[{"version":"1","date":"","title":"",)"
           R"("items":[],"i18n":{"fr":[)" + fr +
           R"(]}}],"launcher":null,"message":null,"links":{},"packs":[]})";
  };
  std::string text(kChannelCeiling - note.size() - tail.size() - 2, 'x');
  std::string deep = many(nested(507), 100);
  std::string notes = R"({"notes":[)" + many(R"({"version":""})", 1000) + "]}";

  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"as long as the ceiling", note + '"' + text + '"' + tail, answer('"' + text + '"')},
      {"one byte over", note + '"' + text + "x\"" + tail, "bad_response|error decoding response body"},
      {"arrays as deep as allowed", note + deep + tail, answer(deep)},
      {"small objects", note + many(R"({"b":[],"a":{},"b":{}})", 1000) + tail,
       answer(many(R"({"a":{},"b":{}})", 1000))},
      {"many empty notes", notes,
       R"({"version":"","manifest":"","size":0,"notes":[)" +
           many(R"({"version":"","date":"","title":"","items":[]})", 1000) +
           R"(],"launcher":null,"message":null,"links":{},"packs":[]})"},
  };
  for (const auto& c : cases) {
    body = c.body;
    std::string got = fetch();
    // Compared whole, reported short: the texts run to MiBs.
    EXPECT_TRUE(got == c.want) << c.name << ": " << got.substr(0, 200);
  }
}

TEST_F(FetchChannel, ServerErrorsAndChannelName) {
  status = 404;
  EXPECT_EQ(fetch(), "http|404 Not Found|" + server.url("/game/channels/stable.json"));
  app.settings.channel = "beta";
  EXPECT_EQ(fetch(), "http|404 Not Found|" + server.url("/game/channels/beta.json"));
  env.set("QUILLMARSH_UPDATE_URL", "///");
  EXPECT_EQ(fetch(), "unreachable|builder error");
}

class NullHost : public Host {
 public:
  void emit(const std::string&, const Json&) override {}
  void request_exit() override {}
};

TEST(SelfUpdateArgument, BridgeRefusesABrokenChannel) {
  AppState app{default_settings()};
  NullHost host;
  for (const char* doc : {R"({"links":null})", R"({"size":-1})", R"({"packs":[{"id":"a"}]})"}) {
    Json args{{"channel", *read_json(doc)}};
    std::optional<Reply> answer;
    dispatch(app, host, "self_update", args, [&](Reply r) { answer = std::move(r); });
    ASSERT_TRUE(answer) << doc;  // refused at once, before any task starts
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "argument channel of command self_update must be a release channel object");
  }
}

TEST_F(FetchChannel, CommandLine) {
  test::TempDir tmp;
  test::ScopedHome home(tmp.path());
  auto run = [] {
    auto r = platform::run_and_wait(QM_CLI_PATH, {"call", "fetch_channel"}, /*capture=*/true);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? std::to_string(r->exit_code) + " " + r->out : r.error().text();
  };
  body = "{}";
  EXPECT_EQ(run(), std::string("0 {\"ok\":") + kEmpty + "}\n");
  body = R"({"links":null})";
  EXPECT_EQ(run(), "1 {\"err\":\"bad_response|error decoding response body\"}\n");
  status = 404;
  EXPECT_EQ(run(), "1 {\"err\":\"http|404 Not Found|" + server.url("/game/channels/stable.json") +
                       "\"}\n");
}

}  // namespace
}  // namespace qm
