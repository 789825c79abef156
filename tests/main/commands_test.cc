#include "main/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/launcher_version.h"
#include "main/status_commands.h"
#include "sync/records.h"
#include "support/temp_dir.h"
#include "sync/sync_files.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class NullHost : public Host {
 public:
  void emit(const std::string&, const Json&) override {}
  void request_exit() override {}
};

class CommandsTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  test::ScopedHome home{tmp.path()};
  AppState app{load_settings()};
  NullHost host;

  Reply call(const std::string& name, const std::string& args = "{}") {
    return call_with(name, *read_json(args));
  }
  Reply call_with(const std::string& name, const Json& args) {
    Reply out = Reply::fail(Error::coded("no answer"));
    dispatch(app, host, name, args, [&](Reply r) { out = std::move(r); });
    return out;
  }
  std::string settings_text() { return test::read_file(settings_path()); }
};

TEST_F(CommandsTest, BridgeRefusalsNameTheArgumentAndTheCommand) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"no_such_command", "{}", "unknown command no_such_command"},
      {"Get_Status", "{}", "unknown command Get_Status"},
      {"set_close_on_launch", "{}", "missing argument value for command set_close_on_launch"},
      {"set_close_on_launch", R"({"value":"true"})",
       "argument value of command set_close_on_launch must be a boolean"},
      {"set_pack_wanted", R"({"id":"a"})", "missing argument wanted for command set_pack_wanted"},
      {"set_install_dir", R"({"path":null})",
       "argument path of command set_install_dir must be a string"},
      {"sync_item", R"({"item":"","manifest":"m"})",
       "missing argument repair for command sync_item"},
      {"sync_item", R"({"item":"","manifest":"m","repair":false,"limit":-5})",
       "argument limit of command sync_item must be a whole number"},
      {"set_download_limit", R"({"kib":1.5})",
       "argument kib of command set_download_limit must be a whole number"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_FALSE(fs::exists(settings_path()));  // nothing ran
  EXPECT_TRUE(call("set_close_on_launch", R"({"value":false,"extra":1})").ok);
  EXPECT_FALSE(app.settings.close_on_launch);
}

TEST_F(CommandsTest, PackIdCheck) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {std::string(64, 'a'), true},  {std::string(65, 'a'), false}, {"venues_2", true},
      {"a-b", true},                 {"Bad", false},                {"a.b", false},
      {"", false},                   {"a/b", false},                {"..", false},
      {"a\\b", false},               {"\xC3\xA9", false},           {"a b", false},
  };
  for (const auto& c : cases) {
    Json args{{"id", c.id}, {"wanted", true}};
    Reply r = call("set_pack_wanted", write_json(args));
    EXPECT_EQ(r.ok, c.ok) << c.id;
    if (!c.ok) {
      EXPECT_EQ(r.error, "bad_manifest|pack");
    }
  }
  EXPECT_EQ(app.settings.wanted_packs, (std::vector<std::string>{std::string(64, 'a'), "venues_2", "a-b"}));
}

TEST_F(CommandsTest, SetPackWanted) {
  ASSERT_TRUE(call("set_pack_wanted", R"({"id":"x","wanted":false})").ok);
  EXPECT_TRUE(app.settings.packs_chosen);
  EXPECT_TRUE(app.settings.wanted_packs.empty());
  EXPECT_TRUE(fs::exists(settings_path()));
  call("set_pack_wanted", R"({"id":"a","wanted":true})");
  call("set_pack_wanted", R"({"id":"b","wanted":true})");
  call("set_pack_wanted", R"({"id":"a","wanted":true})");
  EXPECT_EQ(app.settings.wanted_packs, (std::vector<std::string>{"b", "a"}));
  call("set_pack_wanted", R"({"id":"b","wanted":false})");
  EXPECT_EQ(load_settings().wanted_packs, (std::vector<std::string>{"a"}));
}

TEST_F(CommandsTest, SetInstallDir) {
  fs::path games = tmp / "Games";
  write_file(tmp / "Held/.quillmarsh/state.json", "anything");
  write_file(tmp / "Old/.tidewell/state.json", "anything");
  struct Case {
    fs::path picked;
    fs::path stored;
  } cases[] = {
      {games, games / "Quillmarsh"},
      {games / "Quillmarsh", games / "Quillmarsh"},
      {games / "Tidewell Revival", games / "Tidewell Revival"},
      {games / "quillmarsh", games / "quillmarsh/Quillmarsh"},
      {tmp / "Held", tmp / "Held"},
      {tmp / "Old", tmp / "Old"},  // the legacy folder moves into place and counts
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(call("set_install_dir", write_json(Json{{"path", c.picked.string()}})).ok);
    EXPECT_EQ(app.settings.install_dir, c.stored.string());
    EXPECT_EQ(load_settings().install_dir, c.stored.string());
  }
  EXPECT_TRUE(fs::exists(tmp / "Old/.quillmarsh/state.json"));
  EXPECT_FALSE(fs::exists(games));  // never created here

  app.busy = true;
  Reply r = call("set_install_dir", R"({"path":"/elsewhere"})");
  EXPECT_EQ(r.error, "busy");
  EXPECT_EQ(app.settings.install_dir, (tmp / "Old").string());
}

// A folder that would mean another place from another working folder, or that
// the settings file would keep as another name, is refused, and the settings
// stay as they were.
TEST_F(CommandsTest, SetInstallDirRefusesFoldersItCannotKeep) {
  ASSERT_TRUE(call("set_install_dir", write_json(Json{{"path", (tmp / "Games").string()}})).ok);
  const std::string before = settings_text();
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "The install folder is empty."},
      {"~", "The install folder must be a full path (~ is not expanded)."},
      {"~/Games", "The install folder must be a full path (~ is not expanded)."},
      {"Games", "The install folder must be a full path."},
      {"./Games", "The install folder must be a full path."},
      {"../Games", "The install folder must be a full path."},
      {"/srv/caf\xE9", "The install folder's name is not valid UTF-8."},
      {"/srv/\xC3", "The install folder's name is not valid UTF-8."},
      {std::string("/srv/a\0b", 8), "The install folder's name holds a NUL character."},
  };
  for (const auto& c : cases) {
    Reply r = call_with("set_install_dir", Json{{"path", c.path}});
    EXPECT_FALSE(r.ok) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
  }
  EXPECT_EQ(app.settings.install_dir, (tmp / "Games/Quillmarsh").string());
  EXPECT_EQ(settings_text(), before);

  // Its argument is judged before the busy flag, as every command's is.
  app.busy = true;
  EXPECT_EQ(call_with("set_install_dir", Json{{"path", "Games"}}).error,
            "The install folder must be a full path.");
}

TEST_F(CommandsTest, StatusRecord) {
  fs::path dir = tmp / "Games/Quillmarsh";
  app.settings.install_dir = dir.string();
  Json s = call("get_status").value;
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"install_dir", "installed_version", "launcher_version",
                                            "close_on_launch", "channel", "free_space",
                                            "installed_packs", "wanted_packs", "packs_chosen",
                                            "download_limit"}));
  EXPECT_TRUE(s["installed_version"].is_null());
  EXPECT_EQ(s["launcher_version"], kLauncherVersion);
  EXPECT_TRUE(s["free_space"].is_number_unsigned());  // from the nearest existing ancestor
  EXPECT_EQ(s["installed_packs"], Json::object());

  ASSERT_TRUE((write_record(dir, "", InstalledState{"1.4", "bin/G.exe", {}})).ok());
  ASSERT_TRUE((write_record(dir, "hd", InstalledState{"2", "", {}})).ok());
  s = call("get_status").value;
  EXPECT_TRUE(s["installed_version"].is_null());  // program file missing
  EXPECT_EQ(s["installed_packs"], (Json{{"hd", "2"}}));
  write_file(dir / "bin/G.exe", "x");
  EXPECT_EQ(call("get_status").value["installed_version"], "1.4");

  ASSERT_TRUE((write_record(dir, "", InstalledState{"", "", {}})).ok());
  EXPECT_EQ(call("get_status").value["installed_version"], "");  // empty exe: the folder exists
}

// A settings file that is there but cannot be read is never taken for none:
// every command that acts on the settings answers why, nothing is saved over
// the file, and nothing happens in the default folder.
TEST_F(CommandsTest, UnreadableSettingsStopEveryCommandThatNeedsThem) {
  fs::create_directories(settings_path());  // a folder where the file should be
  fs::path fallback = default_settings().install_dir;
  ASSERT_TRUE((write_record(fallback, "", InstalledState{"1", "Game.exe", {}})).ok());
  ASSERT_TRUE((write_record(fallback, "a", InstalledState{"1", "", {}})).ok());
  write_file(fallback / "Game.exe", "the game");
  AppState broken{read_settings()};
  auto answer = [&](const char* name, const Json& args) {
    std::promise<Reply> p;
    dispatch(broken, host, name, args, [&](Reply r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  };
  const std::string error = "settings_unreadable|" + settings_path().string() + "|not a regular file";
  struct Case {
    const char* name;
    Json args;
  } cases[] = {
      {"sync_item", Json{{"item", ""}, {"manifest", "m.json"}, {"repair", false}}},
      {"set_install_dir", Json{{"path", (tmp / "Games").string()}}},
      {"set_close_on_launch", Json{{"value", false}}},
      {"set_pack_wanted", Json{{"id", "a"}, {"wanted", true}}},
      {"remove_pack", Json{{"id", "a"}}},
      {"uninstall_game", Json::object()},
      {"launch_game", Json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.name, c.args).error, error) << c.name;
  EXPECT_EQ(answer("get_status", Json::object()).value["settings_error"], error);
  EXPECT_TRUE(fs::is_directory(settings_path()));
  EXPECT_TRUE(test::record_of(fallback, ""));
  EXPECT_TRUE(test::record_of(fallback, "a"));
  EXPECT_TRUE(fs::exists(fallback / "Game.exe"));

  // A later start that can read the file works as before.
  fs::remove(settings_path());
  write_file(settings_path(), write_json(Json{{"install_dir", (tmp / "Games").string()}}));
  AppState later{read_settings()};
  EXPECT_TRUE(set_close_on_launch(later, false).ok);
  EXPECT_FALSE(get_status(later).contains("settings_error"));
  EXPECT_EQ(load_settings().install_dir, (tmp / "Games").string());
}

// A stored folder a picked one could not be gives way to the default one; the
// status says so, and the file keeps it until the player changes a setting.
TEST_F(CommandsTest, RefusedStoredFolderIsToldAndKeptUntilAChange) {
  const std::string text = write_json(Json{{"install_dir", "games"}, {"wanted_packs", {"a"}}});
  write_file(settings_path(), text);
  AppState started{read_settings()};
  Json status = get_status(started);
  EXPECT_EQ(status["install_dir"], default_settings().install_dir);
  EXPECT_EQ(status["refused_install_dir"], "games");
  EXPECT_EQ(settings_text(), text);

  ASSERT_TRUE(set_close_on_launch(started, false).ok);
  status = get_status(started);
  EXPECT_FALSE(status.contains("refused_install_dir"));
  Settings saved = load_settings();
  EXPECT_EQ(saved.install_dir, default_settings().install_dir);
  EXPECT_EQ(saved.wanted_packs, std::vector<std::string>{"a"});
  EXPECT_FALSE(saved.close_on_launch);
}

// Another launcher's save between the start and a change is not undone by it.
TEST_F(CommandsTest, AChangeKeepsWhatAnotherLauncherSaved) {
  AppState other{load_settings()};
  ASSERT_TRUE(set_pack_wanted(other, "a", true).ok);
  ASSERT_TRUE(call("set_close_on_launch", R"({"value":false})").ok);
  EXPECT_EQ(app.settings.wanted_packs, std::vector<std::string>{"a"});
  Settings saved = load_settings();
  EXPECT_EQ(saved.wanted_packs, std::vector<std::string>{"a"});
  EXPECT_FALSE(saved.close_on_launch);
}

TEST_F(CommandsTest, CancelSyncSetsTheStopRequest) {
  EXPECT_TRUE(call("cancel_sync").value.is_null());
  EXPECT_TRUE(app.cancel->load());
}

TEST_F(CommandsTest, TaskCommandsAnswerFromAnotherThread) {
  EXPECT_TRUE(is_task_command("gpu_names"));
  EXPECT_FALSE(is_task_command("get_status"));
  std::promise<Reply> p;
  dispatch(app, host, "gpu_names", Json::object(), [&](Reply r) { p.set_value(std::move(r)); });
  Reply r = p.get_future().get();
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_array());
}


// The window's thread hands calls to a CommandQueue. The test holds the
// settings lock, which every settings command takes, so the first call stays
// stuck until the test lets it go: the calling thread must be free all the
// same, a stop request must be answered at once, and the answers must come
// in the order of the calls once the lock is released.
TEST_F(CommandsTest, QueuedCommandsLeaveTheCallersThreadFree) {
  constexpr auto kBound = std::chrono::seconds(120);  // a hang fails instead of blocking the run
  CommandQueue queue(app);
  auto queue_host = std::make_shared<NullHost>();
  std::mutex answers_lock;
  std::condition_variable answered;
  std::vector<std::string> answers;
  auto answer_as = [&](std::string tag) {
    return [&, tag](Reply r) {
      std::lock_guard<std::mutex> hold(answers_lock);
      answers.push_back(tag + " " + (r.ok ? write_json(r.value) : r.error));
      answered.notify_all();
    };
  };
  auto answers_now = [&] {
    std::lock_guard<std::mutex> hold(answers_lock);
    return answers;
  };

  std::unique_lock<std::mutex> settings(app.settings_lock);
  std::promise<void> calls_made;
  std::thread window([&] {
    queue.call(queue_host, "get_status", "{}", answer_as("status"));
    queue.call(queue_host, "set_close_on_launch", R"({"value":false})", answer_as("set"));
    queue.call(queue_host, "cancel_sync", "{}", answer_as("cancel"));
    queue.call(queue_host, "no_such_command", "{}", answer_as("unknown"));
    calls_made.set_value();
  });
  bool returned = calls_made.get_future().wait_for(kBound) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a call held the calling thread";
  EXPECT_EQ(answers_now(),
            (std::vector<std::string>{"cancel null", "unknown unknown command no_such_command"}));
  EXPECT_TRUE(app.cancel->load());

  settings.unlock();
  window.join();
  {
    std::unique_lock<std::mutex> hold(answers_lock);
    EXPECT_TRUE(answered.wait_for(hold, kBound, [&] { return answers.size() == 4; }));
  }
  std::vector<std::string> all = answers_now();
  ASSERT_EQ(all.size(), 4u);
  // The status was read before the change that was asked for after it.
  Json status = *read_json(all[2].substr(all[2].find(' ') + 1));
  EXPECT_EQ(all[2].substr(0, 7), "status ");
  EXPECT_EQ(status["close_on_launch"], true);
  EXPECT_EQ(all[3], "set null");
  EXPECT_FALSE(app.copy_settings().close_on_launch);
}

// What the page relies on: a task sees what the calls made before it changed,
// as when the window ran those calls itself.
TEST_F(CommandsTest, QueuedTaskSeesTheCallsBeforeIt) {
  fs::path dir = tmp.path() / "games" / "Quillmarsh";
  // A record whose program lies outside the folder: refused before anything starts.
  ASSERT_TRUE((write_record(dir, "", InstalledState{"1.0", "../outside", {}})).ok());
  CommandQueue queue(app);
  auto queue_host = std::make_shared<NullHost>();
  std::promise<Reply> set, launched;
  std::unique_lock<std::mutex> settings(app.settings_lock);
  queue.call(queue_host, "set_install_dir", write_json(Json{{"path", dir.string()}}),
             [&](Reply r) { set.set_value(std::move(r)); });
  queue.call(queue_host, "launch_game", "{}", [&](Reply r) { launched.set_value(std::move(r)); });
  settings.unlock();
  EXPECT_TRUE(set.get_future().get().ok);
  Reply r = launched.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "bad_manifest|exe");
}

// A fault of ours met inside a command, played by a host that throws: the
// command answers an error, directly and through the window's queue alike,
// and the process goes on answering the next.
TEST_F(CommandsTest, WhatEscapesACommandIsAnsweredAsAnError) {
  class ThrowingHost : public NullHost {
   public:
    void request_exit() override { throw std::logic_error("exit refused"); }
  };
  fs::path dir = tmp / "game";
  write_file(dir / "Game.sh", "#!/bin/sh\n");
  fs::permissions(dir / "Game.sh", fs::perms::owner_all);
  ASSERT_TRUE((write_record(dir, "", InstalledState{"1.0", "Game.sh", {}})).ok());
  app.settings.install_dir = dir.string();
  app.settings.close_on_launch = true;  // the game starts, then the host is asked to exit
  auto thrower = std::make_shared<ThrowingHost>();
  CommandQueue queue(app);
  std::promise<Reply> direct, queued;
  dispatch(app, *thrower, "launch_game", Json::object(),
           [&](Reply r) { direct.set_value(std::move(r)); });
  queue.call(thrower, "launch_game", "{}", [&](Reply r) { queued.set_value(std::move(r)); });
  for (std::promise<Reply>* p : {&direct, &queued}) {
    Reply r = p->get_future().get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "internal|exit refused");
  }
  EXPECT_TRUE(call("get_status").ok);
}

}  // namespace
}  // namespace qm
