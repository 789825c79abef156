// The player commands' wanted packs and pending steps against the table of
// cases that the screen's script answers too (tests/ui/unit/pack_rules.test.js).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "main/pack_rules.h"

namespace qm {
namespace {

Json step_json(const Json& item, const Json& manifest, const Json& label, const Json& size) {
  return Json{{"item", item}, {"manifest", manifest}, {"label", label}, {"size", size}};
}

TEST(PackRules, AnswerTheSharedCases) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/cases/pack_rules.json");
  std::stringstream text;
  text << in.rdbuf();
  Result<Json> doc = read_json(text.str());
  ASSERT_TRUE(doc.ok() && doc->contains("cases")) << "tests/cases/pack_rules.json";
  const Json& cases = doc->at("cases");
  ASSERT_TRUE(cases.is_array() && !cases.empty());

  for (const Json& c : cases) {
    const Json& status = c.at("status");
    const Json& channel = c.at("channel");
    SCOPED_TRACE(c.at("name").get<std::string>());

    EXPECT_EQ(wanted_packs(status, channel), c.at("wanted").get<std::set<std::string>>());

    Json got = Json::array(), want = Json::array();
    for (const Step& s : pending_steps(status, channel))
      got.push_back(step_json(s.item, s.manifest, s.label, s.size));
    for (const Json& s : c.at("steps"))
      want.push_back(step_json(s.at("item"), s.at("manifest"), s.at("label"), s.at("size")));
    EXPECT_EQ(got.dump(), want.dump());
  }
}

}  // namespace
}  // namespace qm
