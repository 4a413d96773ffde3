// The mapping checks: one small document per rule code and its exact findings.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "osc/checks.hpp"
#include "osc/document.hpp"

using namespace korven;
using namespace korven::osc;

namespace {

// Findings of a document given as TOML, one "rule path: message" line each.
std::string findings(const std::string& doc) {
  // Without templates of its own, the document leaves the built-in ones out.
  const bool templates = doc.find("[[template]]") != std::string::npos;
  // The version and the empty template list go first because top-level TOML keys must stand before
  // any table header. A document with [[template]] tables must not get that list too: TOML does
  // not let tables be added to an array written out as a value.
  auto m = parse(std::string("schema_version = 1\n") + (templates ? "" : "template = []\n") + doc);
  if (!m) return "unreadable: " + m.error().message;
  config::Report r = validate(m.value());
  // Warnings are not part of the returned text, so one would otherwise pass unseen.
  EXPECT_TRUE(r.warnings.empty());
  std::string out;
  // Findings keep the order validate gave them, so an expected text pins the order of the checks
  // as well.
  for (const config::Issue& i : r.errors) out += i.rule + " " + i.path + ": " + i.message + "\n";
  return out;
}

// Left without an address, which the cases add. The text ends in a newline with its table still
// open, so appended keys belong to this binding. TOML's single quotes save escaping inside the C++
// strings.
const char* kBind = "[[binding]]\nsource = 'fader:1'\ntrigger = 'change'\n";
const char* kKeyBind = "[[binding]]\nsource = 'key:fn:1'\n";

std::string bind(const std::string& rest) { return std::string(kBind) + rest; }

// Findings do not follow the rule codes: a bad preset (M11) comes before a bad rate (M07), and a
// template's own addresses (M04) come before its target (M05). One entry can raise several: the
// second unnamed target is reported for its missing name and again as a duplicate of the first.
TEST(OscChecks, OneDocumentPerRule) {
  // In a binding, /cue/{value}/go may be followed by a space and more text, such as "1 2.5" or
  // "a/{value}", but not by text that starts with a slash. The template and feedback addresses
  // here are refused for a space. A blank address raises nothing in a binding or under
  // template.addresses.
  struct Case {
    // Bindings and templates have separate placeholder sets: {value} is unknown in a template, and
    // {n} in a binding. An unclosed brace gets its own sentence in a template, while a binding
    // quotes the rest as an unknown placeholder. A bad placeholder in an args expression is
    // reported under the binding's address path.
    std::string doc;
    // Empty means no finding. Ranges include both ends: rates 1 and 200, presets 1 and 8, and
    // timeouts 100 and 60000 pass, and a timeout of 0 is allowed besides. Thresholds may be equal,
    // min and max may not. A template with max 0.0 fails although it gives no min, so an absent
    // min counts as 0 there.
    std::string found;
  } cases[] = {
      {"", ""},
      {"[[target]]\nname = ''\nport = 0\n[[target]]\nname = ''\nport = 1\n",
       "M02 target[0].name: a target needs a name\nM03 target[0].port: port must be 1 to 65535\n"
       "M02 target[1].name: a target needs a name\nM02 target[1].name: target name `` appears twice\n"},
      {"[[target]]\nname = 'A'\nport = 1\n[[target]]\nname = 'A'\nport = 2\n",
       "M02 target[1].name: target name `A` appears twice\n"},
      {bind("address = 'cue/go'\n"), "M04 binding[0].address: an OSC address starts with `/`\n"},
      {bind("address = '{prefix}/fader'\n"), ""},
      {bind("address = '/a//b'\n"), "M04 binding[0].address: `//` leaves an empty part in the address\n"},
      {bind("address = '/a#b'\n"), "M04 binding[0].address: `#` cannot be in an OSC address\n"},
      {bind("address = '/ä'\n"), "M04 binding[0].address: `ä` is not ASCII; an OSC address is ASCII only\n"},
      {bind("address = '/cue/{value}/go 1 2.5'\n"), ""},
      {bind("address = '/cue/{value}/go /x'\n"), "M04 binding[0].address: an OSC address holds no spaces\n"},
      {bind("address = '/cue/{value}/go a/{value}'\n"), ""},
      {bind("address = '   '\n"), ""},
      {bind("address = '/a'\nup_address = '/u,p'\ndown_address = '/d//'\n"),
       "M04 binding[0].up_address: `,` cannot be in an OSC address\n"
       "M04 binding[0].down_address: `//` leaves an empty part in the address\n"},
      {bind("address = '/a/{velocity}'\nargs = [{ expr = '{n}*2' }]\n"),
       "M11 binding[0].address: `{velocity}` is not a placeholder ({prefix} {device} {value} {norm} {raw} {ch} "
       "{index} {name} {preset})\n"
       "M11 binding[0].address: `{n}` is not a placeholder ({prefix} {device} {value} {norm} {raw} {ch} {index} "
       "{name} {preset})\n"},
      {bind("address = '/a'\ncurve = 'custom'\nexponent = 0\nthreshold_low = 0.8\nthreshold_high = 0.2\npreset = 9\n"),
       "M11 binding[0].exponent: exponent must be above 0\n"
       "M11 binding[0].threshold_low: threshold_low must not exceed threshold_high\n"
       "M11 binding[0].preset: preset must be 1 to 8\n"},
      {bind("address = '/a'\ntarget = 'Nowhere'\n"), "M05 binding[0].target: no target named `Nowhere`\n"},
      {"[[binding]]\nsource = 'fader:1'\ntrigger = 'toggle'\naddress = '/a'\n",
       "M06 binding[0].trigger: fader:1 cannot use the trigger Toggle\n"},
      {std::string(kKeyBind) + "trigger = 'change'\naddress = '/a'\n",
       "M06 binding[0].trigger: key:fn:1 cannot use the trigger Change\n"},
      {bind("address = '/a'\nrate_hz = 0\ndeadband = 1.5\n"),
       "M07 binding[0].rate_hz: rate_hz must be 1 to 200\nM07 binding[0].deadband: deadband must be 0.0 to 1.0\n"},
      {bind("address = '/a'\nrate_hz = 200\ndeadband = 1.0\n"), ""},
      {bind("address = '/a'\nmin = 0.5\nmax = 0.5\n"), "M08 binding[0].max: min and max must differ\n"},
      {"[output]\nrate_hz = 201\n", "M07 output.rate_hz: rate_hz must be 1 to 200\n"},
      {"[receive]\nframe_timeout_ms = 50\n", "M12 receive.frame_timeout_ms: frame_timeout_ms must be 0 or 100 to 60000\n"},
      {"[receive]\nframe_timeout_ms = 60000\nlisten = '192.168.1.20'\n", ""},
      {"[receive]\nlisten = 'ALL'\n", "M13 receive.listen: listen must be `all`, `localhost` or an IPv4 address\n"},
      {"[[template]]\nkind = 'pad'\naddress = 'pad x'\n",
       "M10 template[0].address: a template address starts with `/` or `{prefix}`\n"
       "M04 template[0].address: an OSC address holds no spaces\n"},
      {"[[template]]\nkind = 'pad'\naddress = '{prefix}/pad/{row}/{col}'\n", ""},
      {"[[template]]\nkind = 'pad'\naddress = '{prefix}/pad/{value}/{n'\n",
       "M10 template[0].address: `{value}` is not a placeholder ({prefix} {device} {n} {row} {col})\n"
       "M10 template[0].address: unclosed `{` in the address\n"},
      {"[[template]]\nkind = 'pad'\naddress = '/p'\ntarget = 'X'\nmax = 0.0\n"
       "[template.addresses]\n'fader:1' = ' '\n'fader:2' = '/a b'\n",
       "M04 template[0].addresses.fader:2: an OSC address holds no spaces\n"
       "M05 template[0].target: no target named `X`\nM08 template[0].max: min and max must differ\n"},
      {"[[feedback]]\naddress = 'led'\naction = 'led'\n",
       "M04 feedback[0].address: an OSC address starts with `/`\n"
       "M09 feedback[0].key: `action = \"led\"` needs the key to light\n"},
      {"[[feedback]]\naddress = '/led'\naction = 'led'\nkey = 'fn:5'\ncolor = 'red'\noff_color = '#12345'\n",
       "M09 feedback[0].key: key id `fn:5` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`\n"
       "M09 feedback[0].color: colour `red` must start with `#`\n"
       "M09 feedback[0].off_color: colour `#12345` must be `#RRGGBB`\n"},
      {"[[feedback]]\naddress = '/o'\naction = 'oled_line'\nline = 7\n"
       "[[feedback]]\naddress = '/o'\naction = 'oled_line'\nline = 8\n"
       "[[feedback]]\naddress = '/s'\naction = 'oled_softkey'\nline = 0\n",
       "M09 feedback[1].line: `action = \"oled_line\"` needs a line of 0 to 7\n"
       "M09 feedback[2].line: `action = \"oled_softkey\"` needs line 1 or 2\n"},
      // The limits themselves, on both sides.
      {std::string(kKeyBind) + "trigger = 'release'\naddress = '/a'\n" + kKeyBind +
           "trigger = 'hold'\naddress = '/b'\n",
       ""},
      {bind("address = '/cue/go /{value}'\n"), "M04 binding[0].address: an OSC address holds no spaces\n"},
      {bind("address = '/a/{value}{x}/{val'\n"),
       "M11 binding[0].address: `{x}` is not a placeholder ({prefix} {device} {value} {norm} {raw} {ch} {index} "
       "{name} {preset})\n"
       "M11 binding[0].address: `{val` is not a placeholder ({prefix} {device} {value} {norm} {raw} {ch} {index} "
       "{name} {preset})\n"},
      {bind("address = '/a'\ncurve = 'custom'\nexponent = 0.001\nthreshold_low = 0.5\nthreshold_high = 0.5\n"
            "preset = 1\nrate_hz = 1\n"),
       ""},
      {bind("address = '/a'\npreset = 8\n"), ""},
      {bind("address = '/a'\npreset = 0\nrate_hz = 201\n"),
       "M11 binding[0].preset: preset must be 1 to 8\nM07 binding[0].rate_hz: rate_hz must be 1 to 200\n"},
      {"[output]\nrate_hz = 1\n[receive]\nframe_timeout_ms = 0\n", ""},
      {"[output]\nrate_hz = 200\n[receive]\nframe_timeout_ms = 100\n", ""},
      {"[output]\nrate_hz = 0\n[receive]\nframe_timeout_ms = 99\n",
       "M07 output.rate_hz: rate_hz must be 1 to 200\n"
       "M12 receive.frame_timeout_ms: frame_timeout_ms must be 0 or 100 to 60000\n"},
      {"[receive]\nframe_timeout_ms = 60001\n",
       "M12 receive.frame_timeout_ms: frame_timeout_ms must be 0 or 100 to 60000\n"},
      {"[[template]]\nkind = 'pad'\naddress = '/p/{row}{bad}'\n",
       "M10 template[0].address: `{bad}` is not a placeholder ({prefix} {device} {n} {row} {col})\n"},
      {"[[feedback]]\naddress = '/a b'\naction = 'oled_line'\nline = 0\n",
       "M04 feedback[0].address: an OSC address holds no spaces\n"},
      {"[[feedback]]\naddress = '/s'\naction = 'oled_softkey'\nline = 1\n"
       "[[feedback]]\naddress = '/s'\naction = 'oled_softkey'\nline = 2\n"
       "[[feedback]]\naddress = '/s'\naction = 'oled_softkey'\nline = 3\n",
       "M09 feedback[2].line: `action = \"oled_softkey\"` needs line 1 or 2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(findings(c.doc), c.found) << c.doc;
}

// Every white space character, and non-ASCII bytes shown whole as the sequence they lead.
TEST(OscChecks, AddressProblems) {
  const std::string spaces = "an OSC address holds no spaces";
  auto not_ascii = [](const std::string& seq) {
    return "`" + seq + "` is not ASCII; an OSC address is ASCII only";
  };
  // One problem is returned even where there are more: "/a,b#" is reported for its comma, and
  // "é/a" for the é rather than for lacking a slash at the start. An empty address, a single slash
  // at the end and 0x7F, which is still ASCII, raise nothing.
  struct Case {
    // The lead byte sets how many bytes are shown: two for 0xDF, three for €, four for 🎹. A stray
    // 0x80 is shown alone, and so is 0xF8, which leads no valid UTF-8 sequence.
    std::string address;
    std::optional<std::string> problem;
  } cases[] = {
      {"", std::nullopt},
      {"/a/", std::nullopt},
      {"/a\x7f", std::nullopt},
      {"/a b", spaces},
      {"/a\tb", spaces},
      {"/a\nb", spaces},
      {"/a\rb", spaces},
      {"/a\fb", spaces},
      {"/a\vb", spaces},
      {"é/a", not_ascii("é")},
      {"/\x80", not_ascii("\x80")},
      {"/\xdf\xbfz", not_ascii("\xdf\xbf")},
      {"/€x", not_ascii("€")},
      {"/🎹x", not_ascii("🎹")},
      {"/\xf8\x88\x80\x80\x80", not_ascii("\xf8")},
      {"/a,b#", "`,` cannot be in an OSC address"},
  };
  for (const Case& c : cases) EXPECT_EQ(address_problem(c.address), c.problem) << c.address;
  // Only the address's own bytes count, not those that follow it in a larger text.
  EXPECT_EQ(address_problem(std::string_view("/a\xC3\xA9", 2)), std::nullopt);
}

TEST(OscChecks, UnsupportedSchemaStopsTheChecks) {
  // Not built with findings(), which would put a second schema_version in front. The rate, the
  // name and the port would each raise a finding, so checks that went on would add to the single
  // error.
  auto m = parse("schema_version = 2\n[output]\nrate_hz = 0\n[[target]]\nname = ''\nport = 0\n");
  ASSERT_TRUE(m);
  config::Report r = validate(m.value());
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], config::Issue::make("M01", "schema_version", "schema_version 2 is not supported"));
}

TEST(OscChecks, DefaultMappingPasses) {
  config::Report r = validate(MappingSet::make_default());
  // Reading errors[0] needs a list that is not empty. It holds here because gtest evaluates the
  // streamed message on failure alone.
  EXPECT_TRUE(r.errors.empty()) << r.errors[0].path << " " << r.errors[0].message;
}

TEST(OscChecks, ListenAddresses) {
  auto ip = [](const char* listen) { return ReceiveOptions{true, 1000, listen}.listen_ip(); };
  // 0 is a real answer, the address that stands for all interfaces, so a caller has to test the
  // optional and not the number.
  EXPECT_EQ(ip("all"), 0u);
  EXPECT_EQ(ip("localhost"), 0x7F000001u);
  // The first part lands in the highest byte: 192 is 0xC0, 168 is 0xA8, 1 is 0x01 and 20 is 0x14.
  EXPECT_EQ(ip("192.168.1.20"), 0xC0A80114u);
  // Neither capitals nor a trailing blank are forgiven, and an address needs exactly four numbers
  // of at most 255.
  for (const char* bad : {"LOCALHOST", "localhost ", "1.2.3", "1.2.3.256", "1.2.3.4.5", "", "a.b.c.d"})
    EXPECT_EQ(ip(bad), std::nullopt) << bad;
}

}  // namespace
