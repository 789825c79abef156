#include "main/assets.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

TEST(PageAssets, LookupIsExact) {
  static const unsigned char bytes[] = {1};
  const Asset table[] = {{"/index.html", bytes, 1}, {"/app.js", bytes, 1}};
  EXPECT_EQ(find_asset(table, "/app.js"), &table[1]);
  for (const char* path : {"/App.js", "app.js", "/app.js?x", "/../app.js", ""})
    EXPECT_EQ(find_asset(table, path), nullptr) << path;
}

TEST(PageAssets, DecodesWhatTheBuildCompresses) {
  test::TempDir dir;
  std::string plain = test::read_file(std::filesystem::path(QM_SOURCE_DIR) / "ui" / "index.html");
  ASSERT_FALSE(plain.empty());
  test::write_file(dir / "index.html", plain);
  auto run = platform::run_and_wait(
      "brotli", {"--best", "--force", "--output=" + (dir / "index.html.br").string(),
                 (dir / "index.html").string()}, false);
  ASSERT_TRUE(run.ok() && run->exit_code == 0) << run.error().text();
  std::string packed = test::read_file(dir / "index.html.br");
  auto data = reinterpret_cast<const unsigned char*>(packed.data());

  EXPECT_EQ(brotli_decode(data, packed.size()), plain);
  // Cut short, followed by stray bytes, or not brotli at all: refused, never a crash.
  EXPECT_FALSE(brotli_decode(data, packed.size() / 2));
  std::string longer = packed + "x";
  EXPECT_FALSE(brotli_decode(reinterpret_cast<const unsigned char*>(longer.data()), longer.size()));
  const unsigned char junk[] = "<html>not compressed</html>";
  EXPECT_FALSE(brotli_decode(junk, sizeof junk - 1));
  EXPECT_FALSE(brotli_decode(data, 0));
}

}  // namespace
}  // namespace qm
