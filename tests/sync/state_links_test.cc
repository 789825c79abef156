#include <gtest/gtest.h>

#include <map>

#include "sync/removal.h"
#include "sync/sync_fixture.h"
#include "sync/sync_files.h"

namespace qm {
namespace {

using test::Files;
using test::read_file;
using test::write_file;

class StateLinksTest : public test::SyncFixture {};

// Every path below a folder with its content, links as what they name.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = e.path().lexically_relative(root).string();
    if (e.is_symlink())
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else
      out[rel] = e.is_directory() ? "<folder>" : read_file(e.path());
  }
  return out;
}

// A link planted at a name of the state folder, pointing outside the install
// folder, is never followed: what it names stays as it was, and the install
// either stops with the name of the link or goes on without it.
TEST_F(StateLinksTest, NoLinkInTheStateFolderIsFollowed) {
  std::string big(300000, 'b');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  Files files = {{"Game.exe", "exe"}, {"data/big.pak", big}, {"copy/big.pak", big}};
  std::string part = ".quillmarsh/tmp/" + sha256_hex(big) + ".part";

  fs::path outside = tmp / "outside";
  struct Case {
    std::string link;
    bool to_folder;  // else to a file holding the first half of the big content
    bool refused;    // "bad_state_dir|<the link>"; else the install goes through
  } cases[] = {
      {".quillmarsh", true, true},
      {".quillmarsh", false, true},
      {".tidewell", true, true},
      {".quillmarsh/tmp", true, true},
      {".quillmarsh/state.json.tmp", false, false},
      {part, false, false},
      {part + ".copy", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all(dir);
    fs::remove_all(outside);
    // What a record or a download there would look like, to be read or resumed.
    write_file(outside / "folder/state.json", R"({"version":"9","exe":"","files":{}})");
    write_file(outside / "folder/tmp/x.part", "part");
    write_file(outside / "file", big.substr(0, big.size() / 2));
    auto before = tree_of(outside);
    fs::create_directories((dir / c.link).parent_path());
    fs::create_symlink(outside / (c.to_folder ? "folder" : "file"), dir / c.link);

    publish("1", files);
    Reply reply = sync();
    EXPECT_EQ(tree_of(outside), before);
    if (c.refused) {
      EXPECT_EQ(reply.error, "bad_state_dir|" + (dir / c.link).string());
      EXPECT_FALSE(fs::exists(dir / "Game.exe"));
      EXPECT_TRUE(fs::is_symlink(dir / c.link));  // neither moved nor removed
    } else {
      EXPECT_TRUE(reply.ok) << reply.error;
      expect_installed(files);
      EXPECT_EQ(test::record_of(dir, "")->version, "1");
    }
    // Nor does anything else reach through it.
    if (c.refused && c.link != ".quillmarsh/tmp") {
      EXPECT_EQ(read_record(dir, "").error(), Error::coded("bad_state_dir", {(dir / c.link).string()}));
      EXPECT_EQ(Reply::from(uninstall(dir)).error, reply.error);
      EXPECT_EQ(Reply::from(remove_pack_files(dir, "p")).error, reply.error);
      EXPECT_EQ(tree_of(outside), before);
    }
  }
}

}  // namespace
}  // namespace qm
