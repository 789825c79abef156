/*
 * Checks the text forms of Error, what it answers without parsing text, Result's rule of value or
 * error, and how guarded turns thrown exceptions into errors.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "base/guard.h"

namespace qm {
namespace {

// coded joins code and arguments with '|'; system appends "(os error N)"; wrap puts its code, an
// optional path, then the inner error's text.
TEST(Error, TextsOfEachForm) {
  struct Case {
    Error error;
    std::string text;
  } cases[] = {
      {Error(), ""},
      {Error::coded("busy"), "busy"},
      {Error::coded("disk_space", {"12.3", "4.5"}), "disk_space|12.3|4.5"},
      {Error::system(28, "No space left on device"), "No space left on device (os error 28)"},
      {Error::wrap("file_locked", "Data/a.pak", Error::system(13, "Permission denied")),
       "file_locked|Data/a.pak|Permission denied (os error 13)"},
      {Error::wrap("launch_failed", Error::system(8, "Exec format error")),
       "launch_failed|Exec format error (os error 8)"},
      {Error::http(404, "404 Not Found", "http://h/x"), "http|404 Not Found|http://h/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(Error, KeepsWhatCallersAskWithoutReadingText) {
  Error placed = Error::wrap("file_locked", "a", Error::system(28, "No space left on device"));
  EXPECT_FALSE(placed.ok());
  EXPECT_TRUE(placed.is("file_locked"));
  // os_error reaches through wrap to the inner system error.
  EXPECT_EQ(placed.os_error(), 28);
  EXPECT_EQ(Error::wrap("launch_failed", Error::system(8, "x")).os_error(), 8);
  EXPECT_EQ(Error::http(404, "404 Not Found", "u").http_status(), 404);
  // The status comes only from Error::http: a coded "http" with the same text answers 0.
  EXPECT_EQ(Error::coded("http", {"404 Not Found", "u"}).http_status(), 0);
  // A system error carries no code, not even the empty one.
  EXPECT_FALSE(Error::system(2, "x").is(""));
  EXPECT_TRUE(Error().ok());
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error::coded("busy");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "busy");
  EXPECT_THROW(bad.value(), std::logic_error);
  // A Result cannot hold a successful Error; building one throws.
  EXPECT_THROW((Result<int>{Error{}}), std::logic_error);
}

// What escapes a thread's work becomes its answer, whatever was thrown.
TEST(Guarded, AnswersWhatEscapesAsAnInternalError) {
  // Standard exceptions give "internal|" plus their message, anything else "internal|unknown
  // exception"; value() on a failed Result throws with that Result's error text.
  struct Case {
    std::function<Result<int>()> work;
    std::string text;  // "" when it answers 7
  } cases[] = {
      {[] { return 7; }, ""},
      {[] { return Error::coded("busy"); }, "busy"},
      {[]() -> Result<int> { throw std::runtime_error("boom"); }, "internal|boom"},
      {[] { return Result<int>(Error::coded("busy")).value(); },
       "internal|value of a failed Result: busy"},
      {[]() -> Result<int> { throw 42; }, "internal|unknown exception"},
  };
  for (const auto& c : cases) {
    Result<int> r = guarded(c.work);
    EXPECT_EQ(r.ok() ? "" : r.error().text(), c.text);
    if (r.ok()) EXPECT_EQ(*r, 7);
  }
}

}  // namespace
}  // namespace qm
