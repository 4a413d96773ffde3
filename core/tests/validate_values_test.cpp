/*
 * Table-driven and scripted checks of the configuration rules: SysEx text parsing, USB names, the
 * record of controllers in use, and the JSON form of a report. The table tests hold inputs beside
 * expected results and print the input when a row fails. The controller test passes one CcBook and
 * one Report through a run of calls, so its later expectations depend on the order of those calls.
 * The JSON test compares whole strings, so member order and spacing count.
 */
#include <gtest/gtest.h>

#include "config/sysex.hpp"
#include "config/value_checks.hpp"

namespace korven::config {
namespace {

TEST(ParseSysex, Table) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> bytes;  // empty: refused with `message`
    std::string message;
  };
  const std::vector<std::uint8_t> universal{0xF0, 0x7E, 0x7F, 0xF7};
  // Spaces and tabs separate groups of digits, but a newline stays inside its group. So 7E,
  // newline, 7F is one group of five characters and fails as an odd length, while 7 plus newline
  // has an even length and fails later as non-hex. Four blanks pass the length limit of 4 to 96
  // and fail only on the missing F0 and F7.
  const Case cases[] = {
      {"F0 7E 7F F7", universal, ""},
      {"F07E7FF7", universal, ""},
      {"f07e7ff7 ", universal, ""},
      {"F0  7E\t7F F7", universal, ""},
      {"F07E 7FF7", universal, ""},
      {"F0F7", {0xF0, 0xF7}, ""},
      {"F0 7 F7", {}, "`7` is not a whole number of hex bytes"},
      {"F0 G1 F7", {}, "sysex must be hex bytes"},
      {"F0 7E\n7F F7", {}, "`7E\n7F` is not a whole number of hex bytes"},
      {"F0 7\n 7F F7", {}, "sysex must be hex bytes"},
      {"F1 00 F7", {}, "a SysEx message starts with F0 and ends with F7"},
      {"F0 00 F6", {}, "a SysEx message starts with F0 and ends with F7"},
      {"    ", {}, "a SysEx message starts with F0 and ends with F7"},
      {"F0 80 F7", {}, "every byte between F0 and F7 must be 00 to 7F"},
      {"F0" + std::string(60, '0') + "F7", std::vector<std::uint8_t>(), ""},  // filled below: 32 bytes
      {"F0" + std::string(62, '0') + "F7", {}, "the device holds at most 32 bytes; this is 33"},
      {"F0F", {}, "sysex must be 4 to 96 bytes of text"},
      {std::string(97, ' '), {}, "sysex must be 4 to 96 bytes of text"},
  };
  // Each case is taken by value because the 64-character one gets its expected bytes inside the
  // loop, and the table itself is const.
  for (Case c : cases) {
    // Only one row has 64 characters: F0, sixty zeros and F7, which is 2 + 60 + 2 digits or 32
    // bytes. This must run before the empty check below, or the row would be taken for a refusal.
    if (c.text.size() == 64) {
      c.bytes.assign(32, 0);
      c.bytes.front() = 0xF0;
      c.bytes.back() = 0xF7;
    }
    auto parsed = parse_sysex(c.text);
    if (c.bytes.empty()) {
      // A failed ASSERT leaves the whole test, so error() is not read from a successful parse and
      // later rows are not run.
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error(), c.message) << c.text;
    } else {
      ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, c.bytes) << c.text;
    }
  }
}

TEST(UsbName, Table) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The longest accepted name has 6 + 18 = 24 characters, and one more is refused. KORVEN TRS IN
  // is refused both alone and when more letters follow, while KORVEN TRS OUT passes.
  const Case cases[] = {
      {"KORVEN", true},
      {"KORVEN MIDI", true},
      {"KORVEN_2.a-b", true},
      {"KORVEN AZaz09", true},
      {"KORVEN" + std::string(18, 'x'), true},
      {"KORVEN" + std::string(19, 'x'), false},
      {"korven", false},
      {"KORVE", false},
      {"KORVEN ", false},
      {"KORVEN TRS IN", false},
      {"KORVEN TRS INPUT", false},
      {"KORVEN TRS OUT", true},
      {"KORVEN/1", false},
      {"KORVEN \xC3\xA9", false},
      {"MY KORVEN", false},
  };
  for (const Case& c : cases) EXPECT_EQ(usb_name_ok(c.name), c.ok) << c.name;
}

TEST(CheckCcPair, RecordsUnderTheEffectiveChannel) {
  CcBook book;
  Report report;
  // Channel 0 falls back to the device channel, the fourth argument, so a is filed under channel 1
  // together with b.
  check_cc_pair(31, true, 0, 1, "a", book, report);
  check_cc_pair(31, false, 1, 1, "b", book, report);
  // Controller 32 is in range but cannot be a 14-bit one, as the low halves of 0 to 31 sit at 32
  // to 63. It gives E08 and is not recorded.
  check_cc_pair(32, true, 1, 1, "c", book, report);
  // 200 is also asked for as 14-bit, yet it adds just one finding, the range error E04.
  check_cc_pair(200, true, 1, 1, "d", book, report);
  check_cc_pair(127, false, 2, 1, "e", book, report);
  check_cc_pair(128, false, 2, 1, "f", book, report);
  // The sizes are asserted before the entries are indexed, and they also prove that the refused
  // calls c, d and f left nothing in the book.
  ASSERT_EQ(book.cc_users.size(), 2u);
  EXPECT_EQ(book.cc_users.at({1, 31}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(book.cc_users.at({2, 127}), (std::vector<std::string>{"e"}));
  ASSERT_EQ(book.fourteen_bit_users.size(), 1u);
  EXPECT_EQ(book.fourteen_bit_users[0].path, "a");
  EXPECT_EQ(book.fourteen_bit_users[0].channel, 1);
  ASSERT_EQ(report.errors.size(), 3u);
  EXPECT_EQ(report.errors[0].rule, "E08");
  EXPECT_EQ(report.errors[1], Issue::make("E04", "d.cc", "cc must be 0 to 127"));
  EXPECT_EQ(report.errors[2], Issue::make("E04", "f.cc", "cc must be 0 to 127"));
}

}  // namespace
}  // namespace korven::config

#include "config/describe_report.hpp"

namespace korven::config {
namespace {

TEST(ReportJson, MembersInOrderAndListsAlwaysPresent) {
  // An empty report still writes both lists, so a reader of the JSON can rely on finding both
  // members.
  EXPECT_EQ(encoding::to_json_text(Report{}), R"({"errors":[],"warnings":[]})");
  Report r;
  r.error("E16", "led.current_budget_ma", "current_budget_ma 801 is above the 800 mA budget");
  EXPECT_EQ(encoding::to_json_text(r),
            R"({"errors":[{"rule":"E16","path":"led.current_budget_ma","message":"current_budget_ma 801 is above )"
            R"(the 800 mA budget"}],"warnings":[]})");
}

}  // namespace
}  // namespace korven::config
