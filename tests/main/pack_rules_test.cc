// The player commands' wanted packs and pending steps against the table of
// cases that the screen's script answers too (tests/ui/unit/pack_rules.test.js).
#include <gtest/gtest.h>

#include "main/pack_rules.h"
#include "support/case_table.h"

namespace qm {
namespace {

Json step_json(const Json& item, const Json& manifest, const Json& label, const Json& size) {
  return Json{{"item", item}, {"manifest", manifest}, {"label", label}, {"size", size}};
}

TEST(PackRules, AnswerTheSharedCases) {
  const Json cases = test::case_table("pack_rules.json");
  ASSERT_FALSE(cases.empty()) << "tests/cases/pack_rules.json";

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
