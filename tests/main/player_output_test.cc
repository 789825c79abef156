// What the player commands print: the screen's English texts, the screen's
// number formats, and plain progress lines when the output is not a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "main/error_texts.h"
#include "main/progress_view.h"
#include "main/terminal_text.h"
#include "support/case_table.h"

namespace qm {
namespace {

TEST(ErrorTexts, ComeFromTheScreensTable) {
  struct Case {
    std::string error, text;
  } cases[] = {
      {"disk_space|12.3|4.5", "Not enough disk space: 12.3 GB needed, 4.5 GB free."},
      {"disk_space|12.3", "Not enough disk space: 12.3 GB needed,  GB free."},
      {"busy", "An installation is already running."},
      {"download_failed|Data/a.pak|HTTP 404 Not Found",
       "Download failed for Data/a.pak (HTTP 404 Not Found). Click Resume to try again."},
      {"http|404 Not Found|http://127.0.0.1/x", "The server answered 404 Not Found."},
      {"untrusted|https://example.org/channels/stable.json|expired",
       "The update could not be verified as ours (expired), so nothing was installed. Please tell "
       "us on Discord."},
      {"cancelled", "cancelled"},
      {"no_such_code|a|b", "no_such_code|a|b"},
      {"No such file or directory (os error 2)", "No such file or directory (os error 2)"},
      {"", ""},
  };
  // The parts of each error code after '|' fill the screen's text in order. A missing part leaves
  // its place empty, as in the second case. An unknown code, a bare system message or an empty
  // string comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(error_message(c.error), c.text) << c.error;
}

// A terminal has no Resume button nor Settings: its texts name commands.
TEST(ErrorTexts, TerminalNamesCommandsNotButtons) {
  struct Case {
    std::string error, text;
  } cases[] = {
      {"download_failed|Data/a.pak|HTTP 404 Not Found",
       "Download failed for Data/a.pak (HTTP 404 Not Found). Run the same command again to resume: "
       "what arrived is kept."},
      {"download_failed|Data/a.pak|error sending request for url (http://127.0.0.1:9/blobs/ab/ab)",
       "The update server stopped answering while Data/a.pak was downloading (error sending request "
       "for url (http://127.0.0.1:9/blobs/ab/ab)). Run the same command again once it is back: what "
       "arrived is kept."},
      {"download_failed|a|request or response body error for url (u)",
       "The update server stopped answering while a was downloading (request or response body error "
       "for url (u)). Run the same command again once it is back: what arrived is kept."},
      {"cannot_write_dir|/games|Read-only file system (os error 30)",
       "Cannot write to /games (Read-only file system (os error 30)). Choose another install folder "
       "with quillmarsh-cli set-dir DIR."},
      {"busy", "An installation is already running."},
      {"download_failed", "Download failed for  (). Run the same command again to resume: what arrived is kept."},
  };
  // A download failure whose reason is a request or body error gets the server-stopped text, and
  // any other reason gets the resume text. A code without parts leaves both the name and the
  // reason empty.
  for (const auto& c : cases) EXPECT_EQ(terminal_error_message(c.error), c.text) << c.error;
}

TEST(ErrorTexts, NamedPlaceholdersAreFilled) {
  // Placeholders named in braces take the given values.
  EXPECT_EQ(english_text("confirmRemovePack", {{"name", "Harbor"}}),
            "Remove the \"Harbor\" pack? Its venues will be closed in game until you install it again.");
  EXPECT_EQ(english_text("stepOf", {{"name", "Harbor"}, {"i", "2"}, {"n", "3"}}), "Harbor (2/3)");
  // Without values a placeholder is left as it stands.
  EXPECT_EQ(english_text("remaining"), "{left} left");
  // A key with no text comes back as the key itself.
  EXPECT_EQ(english_text("phase_paused"), "phase_paused");
}

TEST(TerminalText, ControlsShowAsEscapes) {
  // json: the same text inside a JSON line, which the tool's `call` prints
  // (write_json has escaped C0 and replaced broken bytes before).
  struct Case {
    const char* name;
    std::string text, shown, json;
  } cases[] = {
      {"plain", "Quillmarsh 1.2.0", "Quillmarsh 1.2.0", "Quillmarsh 1.2.0"},
      {"UTF-8 kept", "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB2", "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB2",
       "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB2"},
      {"colour", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m", "\\u001b[31mred\\u001b[0m"},
      {"OSC 52 to the clipboard", "\x1b]52;c;cm0gLXJmIH4=\x07", "\\x1b]52;c;cm0gLXJmIH4=\\x07",
       "\\u001b]52;c;cm0gLXJmIH4=\\u0007"},
      {"a line of its own", "a\r\nUp to date\tb", "a\\x0d\\x0aUp to date\\x09b",
       "a\\u000d\\u000aUp to date\\u0009b"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "a\\u0000b\\u007f"},
      {"C1 CSI as UTF-8", "\xC2\x9B" "2J", "\\x9b" "2J", "\\u009b" "2J"},
      {"the last C1, then a printable one", "\xC2\x9F\xC2\xA0", "\\x9f\xC2\xA0", "\\u009f\xC2\xA0"},
      {"ESC spelled in two bytes", "\xC0\x9B[2J", "\\x1b[2J", ""},
      {"a lone CSI byte", "\x9b" "2J", "\\x9b" "2J", ""},
      {"a cut character", "ok\xE2\x80", "ok\\xe2\\x80", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown) << c.name;
    // Cases whose bytes are not valid UTF-8 leave json empty, since write_json has already
    // replaced such bytes before printable_json sees them.
    if (!c.json.empty()) EXPECT_EQ(printable_json(c.text), c.json) << c.name;
  }
}

TEST(ProgressView, NumbersAsTheScreenWritesThem) {
  // Binary units: each unit is 1024 times the one before.
  const double kTB = 1024.0 * 1024 * 1024 * 1024;
  std::pair<double, std::string> bytes[] = {
      {0, "0 B"},          {1023, "1023 B"},        {1024, "1 KB"},
      {1536, "2 KB"},      {1048576, "1.0 MB"},     {1073741824, "1.00 GB"},
      {kTB * 1024, "1024.00 TB"},
  };
  // Bytes below 1024 are whole, KB has no decimal (1536 rounds to 2), MB has one and GB and TB
  // have two. TB is the last unit, so 1024 TB stays in TB.
  for (const auto& [n, text] : bytes) EXPECT_EQ(format_bytes(n), text) << n;
  std::pair<double, std::string> times[] = {
      {0, ""},        {0.2, "1 s"},       {59.5, "60 s"},   {60, "1 min 00"},
      {125, "2 min 05"}, {3600, "1 h 00"}, {7322, "2 h 02"}, {std::numeric_limits<double>::infinity(), ""},
  };
  // Seconds round up, 0.2 to 1 s and 59.5 to 60 s. From a minute on the text is minutes and
  // two-digit seconds (125 is 2 min 05), and from an hour it is hours and two-digit minutes (7322
  // is 2 h 02). Zero and infinity give no text.
  for (const auto& [s, text] : times) EXPECT_EQ(format_duration(s), text) << s;
}

// Builds one progress record as the install sends it; fetched equals done.
Json progress(const char* phase, uint64_t done, uint64_t total, uint64_t files_done,
              uint64_t files_total, double rate, uint64_t retry = 0) {
  Json p{{"phase", phase}, {"done", done}, {"total", total}, {"files_done", files_done},
         {"files_total", files_total}, {"rate", rate}, {"fetched", done}};
  // A nonzero retry adds the attempt number and a fixed total of four retries.
  if (retry) p["retry"] = retry, p["retries"] = 4;
  return p;
}

// One line per record, as wide as the terminal allows.
TEST(ProgressView, LineForEachRecord) {
  // Each shared case gives a record, a width, whether a bar is drawn, whether the step is
  // finished, and the exact line expected.
  const Json cases = test::case_table("progress_lines.json");
  ASSERT_FALSE(cases.empty()) << "tests/cases/progress_lines.json";
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    size_t width = c["width"].get<size_t>();
    // c.value falls back to false when a case has no finished field.
    std::string line = describe_progress(c["record"], width, c["bar"].get<bool>(), c.value("finished", false));
    EXPECT_EQ(line, c["line"].get<std::string>());
  }
}

// One step of a run: the records it receives and whether it ends in success.
struct Step {
  std::vector<Json> updates;
  bool succeeded = true;
};

// Drives a ProgressView through the steps into a temporary file and returns all it wrote. The view
// lives in an inner scope, so what it writes on destruction is in the file before the file is
// read. The tally is copied out while the view still exists.
std::string shown(bool terminal, const std::vector<Step>& steps, int width = 0,
                  ProgressView::Tally* tally = nullptr, const std::string& home = "") {
  std::FILE* f = std::tmpfile();
  {
    ProgressView view(f, terminal, width, home);
    for (size_t i = 0; i < steps.size(); ++i) {
      view.begin("Step " + std::to_string(i + 1));
      for (const Json& p : steps[i].updates) view.update(p);
      view.end(steps[i].succeeded);
      view.update(steps[i].updates.front());  // an event after the step's end draws nothing
    }
    if (tally) *tally = view.tally();
  }
  // Writing left the position at the end, so rewind before reading.
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// One MiB, which format_bytes shows as 1.0 MB.
const uint64_t MB = 1 << 20;
// The two-byte UTF-8 separator written between fields.
const std::string dot = "\xC2\xB7";

TEST(ProgressView, PlainLinesAtEachPhaseTenthAndRetry) {
  std::string out = shown(false, {{{
      progress("checking", 0, 10 * MB, 0, 2, 0),
      progress("checking", 5 * MB, 10 * MB, 1, 2, 0),
      progress("checking", 5 * MB, 10 * MB, 1, 2, 0),  // nothing new: no line
      progress("checking", 10 * MB, 10 * MB, 2, 2, 0),
      progress("downloading", 0, 10 * MB, 0, 3, 0),
      progress("downloading", MB / 2, 10 * MB, 0, 3, 0),  // same tenth: no line
      progress("downloading", 5 * MB, 10 * MB, 1, 3, 1024 * 1024),
      progress("downloading", 5 * MB, 10 * MB, 1, 3, 1024 * 1024, 1),  // the server is lost
      progress("downloading", 5 * MB, 10 * MB, 1, 3, 1024 * 1024, 1),
      progress("downloading", 5 * MB, 10 * MB, 1, 3, 1024 * 1024, 2),
      progress("downloading", 5 * MB, 10 * MB, 1, 3, 1024 * 1024),  // and back
      progress("downloading", 10 * MB, 10 * MB, 3, 3, 1024 * 1024),
      progress("finishing", 0, 0, 0, 0, 0),
  }}, {{
      // Nothing to download: no such phase shown, the check's line stands.
      progress("checking", 3, 3, 3, 3, 0),
      progress("downloading", 0, 0, 0, 0, 0),
      progress("finishing", 0, 0, 0, 0, 0),
  }}});
  // Plain output writes a line on a new phase, a new tenth of the percentage or a change of retry.
  // With 5 MB left at 1.0 MB/s the line shows 5 s left. A zero rate shows estimating, and a retry
  // replaces rate and time with its count out of four.
  EXPECT_EQ(out,
            "Step 1\n"
            "Checking files " + dot + " 0.0 %  " + dot + "  0 / 2 files\n"
            "Checking files " + dot + " 50.0 %  " + dot + "  1 / 2 files\n"
            "Checking files " + dot + " 100 %  " + dot + "  2 / 2 files\n"
            "Downloading " + dot + " 0.0 %  " + dot + "  0 B / 10.0 MB  " + dot + "  estimating\xE2\x80\xA6  " + dot + "  0 / 3 files\n"
            "Downloading " + dot + " 50.0 %  " + dot + "  5.0 MB / 10.0 MB  " + dot + "  1.0 MB/s  " + dot + "  5 s left  " + dot + "  1 / 3 files\n"
            "Downloading " + dot + " 50.0 %  " + dot + "  5.0 MB / 10.0 MB  " + dot + "  Connection lost \xE2\x80\x94 retrying (1/4)\xE2\x80\xA6  " + dot + "  1 / 3 files\n"
            "Downloading " + dot + " 50.0 %  " + dot + "  5.0 MB / 10.0 MB  " + dot + "  Connection lost \xE2\x80\x94 retrying (2/4)\xE2\x80\xA6  " + dot + "  1 / 3 files\n"
            "Downloading " + dot + " 50.0 %  " + dot + "  5.0 MB / 10.0 MB  " + dot + "  1.0 MB/s  " + dot + "  5 s left  " + dot + "  1 / 3 files\n"
            "Downloading " + dot + " 100 %  " + dot + "  10.0 MB / 10.0 MB  " + dot + "  done  " + dot + "  3 / 3 files\n"
            "Finishing\xE2\x80\xA6\n"
            "Step 2\n"
            "Checking files " + dot + " 100 %  " + dot + "  3 / 3 files\n"
            "Finishing\xE2\x80\xA6\n");
}

// The bar is drawn over in place, fitted to the width; a step that succeeded
// is left complete even when the last record before its end was short of it.
TEST(ProgressView, TerminalRedrawsOneLineAndEndsComplete) {
  ProgressView::Tally tally;
  std::string out = shown(true, {
      {{progress("checking", 3, 3, 3, 3, 0), progress("downloading", 1, 4, 0, 1, 0),
        progress("downloading", 3, 4, 0, 1, 8), progress("finishing", 0, 0, 0, 0, 0)}},
      {{progress("checking", 2, 3, 1, 2, 0)}, /*succeeded=*/false},
  }, 60, &tally);
  // At width 60 there is no bar and the download line drops its file count. Each redraw starts
  // with a carriage return and ends with erase-to-line-end, and a newline comes only at the step's
  // end. Step 1 ends on the download line at 100 % although its last record was Finishing. Step 2
  // failed at 2 of 3 bytes, shown as 66.6 %, so the percentage is cut, not rounded.
  EXPECT_EQ(out,
            "Step 1\n"
            "\rChecking files " + dot + " 100 %  " + dot + "  3 / 3 files\x1b[K"
            "\rDownloading " + dot + " 25.0 %  " + dot + "  1 B / 4 B  " + dot + "  estimating\xE2\x80\xA6\x1b[K"
            "\rDownloading " + dot + " 75.0 %  " + dot + "  3 B / 4 B  " + dot + "  8 B/s  " + dot + "  1 s left\x1b[K"
            "\rFinishing\xE2\x80\xA6\x1b[K"
            "\rDownloading " + dot + " 100 %  " + dot + "  4 B / 4 B  " + dot + "  done  " + dot + "  1 / 1 files\x1b[K\n"
            "Step 2\n"
            "\rChecking files " + dot + " 66.6 %  " + dot + "  1 / 2 files\x1b[K\n");
  // Wide enough, the bar leads; a step that failed is left as it stood.
  EXPECT_EQ(shown(true, {{{progress("downloading", 1, 4, 0, 1, 0)}, /*succeeded=*/false}}, 120),
            "Step 1\n\r[######------------------] Downloading " + dot + " 25.0 %  " + dot + "  1 B / 4 B  " + dot +
            "  estimating\xE2\x80\xA6  " + dot + "  0 / 1 files\x1b[K\n");
  EXPECT_EQ(tally.checked, 5u);  // over both steps
  EXPECT_EQ(tally.fetched, 1u);
}

// The player's own server goes unsaid; another host is named, and each one
// set aside is told once, on a line of its own, and again at the end.
TEST(ProgressView, NamesOtherHostsAndTellsEachOneSetAside) {
  const std::string home = "http://home.example:8080", a = "https://a.example", b = "https://b.example";
  // Sets the serving host and, if given, the hosts set aside so far. aside lists every host set
  // aside up to that record, not only the new ones.
  auto from = [](Json p, const std::string& server, std::vector<std::string> aside = {}) {
    p["server"] = server;
    if (!aside.empty()) p["aside"] = aside;
    return p;
  };
  // Hosts are named without their scheme, and home keeps its port.
  const std::string set_aside_a = "home.example:8080 did not serve and was set aside; the download goes on from a.example.\n";
  const std::string set_aside_b = "a.example did not serve and was set aside; the download goes on from b.example.\n";
  const Json half = progress("downloading", 5 * MB, 10 * MB, 1, 3, 0), whole = progress("downloading", 10 * MB, 10 * MB, 3, 3, 0);
  struct Case {
    const char* name;
    bool terminal;
    std::vector<Json> updates;
    std::string out;
    std::vector<std::string> served, aside;
  } cases[] = {
      {"home serves", false, {from(half, home), from(whole, home)},
       "Step 1\n"
       "Downloading " + dot + " 50.0 %  " + dot + "  5.0 MB / 10.0 MB  " + dot + "  estimating\xE2\x80\xA6  " + dot + "  1 / 3 files\n"
       "Downloading " + dot + " 100 %  " + dot + "  10.0 MB / 10.0 MB  " + dot + "  done  " + dot + "  3 / 3 files\n",
       {}, {}},
      // Two hosts left between two records are both told, in order, once.
      {"plain lines", false, {from(half, home), from(half, b, {home, a}), from(whole, b, {home, a})},
       "Step 1\n"
       "Downloading " + dot + " 50.0 %  " + dot + "  5.0 MB / 10.0 MB  " + dot + "  estimating\xE2\x80\xA6  " + dot + "  1 / 3 files\n" +
       "home.example:8080 did not serve and was set aside; the download goes on from b.example.\n" +
       "a.example did not serve and was set aside; the download goes on from b.example.\n"
       "Downloading " + dot + " 100 %  " + dot + "  10.0 MB / 10.0 MB  " + dot + "  done  " + dot + "  3 / 3 files  " + dot + "  Server: b.example\n",
       {"b.example"}, {"home.example:8080", "a.example"}},
      // On a terminal the line goes above the bar, which is drawn again
      // (100 columns: no room for the bar itself).
      {"terminal", true, {from(half, a, {home}), from(half, b, {home, a}), from(whole, b, {home, a})},
       "Step 1\n\r" + set_aside_a.substr(0, set_aside_a.size() - 1) + "\x1b[K\n"
       "\rDownloading " + dot + " 50.0 %  " + dot + "  5.0 MB / 10.0 MB  " + dot + "  estimating\xE2\x80\xA6  " + dot + "  1 / 3 files  " + dot + "  Server: a.example\x1b[K"
       "\r" + set_aside_b.substr(0, set_aside_b.size() - 1) + "\x1b[K\n"
       "\rDownloading " + dot + " 50.0 %  " + dot + "  5.0 MB / 10.0 MB  " + dot + "  estimating\xE2\x80\xA6  " + dot + "  1 / 3 files  " + dot + "  Server: b.example\x1b[K"
       "\rDownloading " + dot + " 100 %  " + dot + "  10.0 MB / 10.0 MB  " + dot + "  done  " + dot + "  3 / 3 files  " + dot + "  Server: b.example\x1b[K\n",
       {"b.example"}, {"home.example:8080", "a.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressView::Tally tally;
    // home is passed so the view leaves the player's own server unnamed. The tally lists the other
    // hosts that served, and each host set aside once, in order.
    EXPECT_EQ(shown(c.terminal, {{c.updates}}, 100, &tally, home), c.out);
    EXPECT_EQ(tally.served, c.served);
    EXPECT_EQ(tally.aside, c.aside);
  }
}

}  // namespace
}  // namespace qm
