// The tables of cases in tests/cases, which more than one front end answers.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "base/json.h"

namespace qm::test {

// The "cases" of tests/cases/NAME; an empty list when the file cannot be read
// or holds none, which the caller's first assertion shows.
inline Json case_table(const std::string& name) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/cases/" + name);
  std::stringstream text;
  text << in.rdbuf();
  Result<Json> doc = read_json(text.str());
  if (!doc.ok() || !doc->is_object() || !doc->contains("cases") || !(*doc)["cases"].is_array())
    return Json::array();
  return (*doc)["cases"];
}

}  // namespace qm::test
