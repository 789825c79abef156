/*
 * Tests two parsers that turn command output into display adapter names. adapter_names takes text
 * with one adapter per line and returns the trimmed names in order. It keeps duplicates and drops
 * blank lines and lines carrying any of the virtual or basic adapter markers. lspci_display_lines
 * keeps only the VGA, 3D and display controller entries of quoted lspci output, which
 * adapter_names then reads.
 */
#include "main/system_probes.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using Names = std::vector<std::string>;

// Each case pairs raw command output with the exact list expected. The list covers both line
// ending styles, a missing final newline and surrounding whitespace.
TEST(AdapterNames, LineRules) {
  struct Case {
    std::string out;
    Names names;
  } cases[] = {
      {"NVIDIA GeForce RTX 4070\r\nMicrosoft Basic Display Adapter\r\nParsec Virtual Display "
       "Adapter\r\n",
       {"NVIDIA GeForce RTX 4070"}},
      {"AMD Radeon\nAMD Radeon\n", {"AMD Radeon", "AMD Radeon"}},
      {"my virtual card", {"my virtual card"}},  // markers match exact case only
      {"", {}},
      {"\n\n  \t\n", {}},
      {"  Intel UHD \xE3\x80\x80\nlast without newline", {"Intel UHD", "last without newline"}},
      {"Bad \xFF byte", {"Bad \xEF\xBF\xBD byte"}},
      {"Remote Display Adapter\nIndirect\nBasic Render Driver\nVirtualBox", {}},
  };
  // Streaming the raw output makes a failure show which case broke.
  for (const auto& c : cases) EXPECT_EQ(adapter_names(c.out), c.names) << c.out;
}

TEST(AdapterNames, LspciDisplayControllersOnly) {
  std::string lspci =
      "00:00.0 \"Host bridge\" \"Intel Corporation\" \"8th Gen Core\" -r0b \"Lenovo\" \"Dev\"\n"
      "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" \"UHD Graphics 620\" -r07 "
      "\"Lenovo\" \"Device 2258\"\n"
      "01:00.0 \"3D controller\" \"NVIDIA Corporation\" \"GP108M [GeForce MX150]\" -ra1 \"\" \"\"\n"
      "02:00.0 \"Display controller\" \"Red Hat, Inc.\" \"Virtio GPU\" \"\" \"\"\n";
  // The host bridge is skipped. Each kept entry becomes its vendor and device fields joined by a
  // space, such as "Intel Corporation UHD Graphics 620", with the revision and subsystem fields
  // left out.
  EXPECT_EQ(adapter_names(lspci_display_lines(lspci)),
            (Names{"Intel Corporation UHD Graphics 620",
                   "NVIDIA Corporation GP108M [GeForce MX150]", "Red Hat, Inc. Virtio GPU"}));
}

}  // namespace
}  // namespace qm
