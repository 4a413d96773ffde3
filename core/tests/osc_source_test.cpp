// Control sources as text, and the factory lists.
#include <gtest/gtest.h>

#include "osc/builtins.hpp"
#include "osc/source.hpp"

using namespace korven;
using namespace korven::osc;

namespace {

// Checks that control names parse into a Source and print back in one canonical form, and that the
// factory lists hold the expected entries in the expected order. Source::parse yields either a
// source or a refusal text, and one table covers both. The factory tests pick entries by position,
// so inserting or moving an entry shifts the indexes used here.
TEST(OscSource, ParseAndText) {
  struct Case {
    const char* text;
    // Numbers are read into one byte before the range is checked. So 5 is "outside 1 to 4", while
    // 256 does not fit and is "not a number", as is -1. A plus sign and leading zeros are accepted
    // and dropped, but letter case and spaces must match.
    const char* result;  // the canonical text, or the refusal
  } cases[] = {
      {"fader:1", "fader:1"},
      {"fader:+2", "fader:2"},
      {"fader:04", "fader:4"},
      {"pot:4", "pot:4"},
      {"softkey:2", "softkey:2"},
      {"key:pad:2:3", "key:pad:2:3"},
      {"key:fn:4", "key:fn:4"},
      {"key:ch:1", "key:ch:1"},
      {"fader:0", "`0` is outside 1 to 4"},
      {"fader:5", "`5` is outside 1 to 4"},
      {"softkey:3", "`3` is outside 1 to 2"},
      {"fader:-1", "`-1` is not a number"},
      {"fader:", "`` is not a number"},
      {"fader:+", "`+` is not a number"},
      {"fader:256", "`256` is not a number"},
      {"fader:1:2", "source `fader:1:2` is not a control"},
      {"Fader:1", "source `Fader:1` is not a control"},
      {" fader:1", "source ` fader:1` is not a control"},
      {"key", "key id `` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`"},
      {"key:pad:1:5", "key id `pad:1:5` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`"},
      {"key:PAD:1:1", "key id `PAD:1:1` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`"},
      {"key:shift", "source `key:shift` names a SHIFT layer, which no longer exists; bind the key in another preset"},
      {"key:pad:1:1:shift",
       "source `key:pad:1:1:shift` names a SHIFT layer, which no longer exists; bind the key in another preset"},
  };
  for (const Case& c : cases) {
    auto s = Source::parse(c.text);
    EXPECT_EQ(s ? s->text() : s.error(), c.result) << c.text;
  }
}

TEST(OscBuiltins, FactoryLists) {
  auto bindings = factory_bindings();
  // The later lines index into the list, so a wrong size has to end the test here.
  ASSERT_EQ(bindings.size(), 47u);
  // Entries 8 to 23 are the sixteen pads row by row, at 8 + (row - 1) * 4 + (column - 1): pad 2:3
  // is entry 14 and starts cue H7.
  EXPECT_EQ(bindings[8].source.text(), "key:pad:1:1");
  EXPECT_EQ(bindings[8].address, "/cue/H1/start");
  EXPECT_EQ(bindings[14].source.text(), "key:pad:2:3");
  EXPECT_EQ(bindings[14].address, "/cue/H7/start");
  EXPECT_EQ(bindings[23].address, "/cue/H16/start");
  EXPECT_EQ(bindings[24].source.text(), "key:fn:1");
  EXPECT_EQ(bindings[24].address, "/input/Jump");
  for (std::size_t i = 0; i < bindings.size(); ++i) EXPECT_EQ(bindings[i].preset, i < 24 ? 4 : 5) << i;
  // The three camera-mode bindings differ only in their source and their constant.
  Binding a = bindings[40], b = bindings[41], c = bindings[42];
  EXPECT_EQ(a.args, std::vector<ArgSpec>{ArgSpec::const_int(1)});
  EXPECT_EQ(b.args, std::vector<ArgSpec>{ArgSpec::const_int(2)});
  EXPECT_EQ(c.args, std::vector<ArgSpec>{ArgSpec::const_int(6)});
  // Source and constant are made equal first, so comparing the whole structs then covers the
  // remaining fields.
  b.source = c.source = a.source;
  b.args = c.args = a.args;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(bindings[35].min, 1.4f);  // fader:4's aperture
  EXPECT_EQ(bindings[36].min, 0.1f);

  auto templates = factory_templates();
  ASSERT_EQ(templates.size(), 8u);
  // The list order has to match the TemplateKind values, as position and kind are compared
  // directly.
  for (std::size_t i = 0; i < templates.size(); ++i) EXPECT_EQ(templates[i].kind, static_cast<TemplateKind>(i));
  EXPECT_EQ(templates[4].address, "{prefix}/chpad/{n}");
  ASSERT_EQ(factory_targets().size(), 2u);
  EXPECT_EQ(factory_targets()[0].port, 53000);
}

TEST(OscBuiltins, TemplateAddressFor) {
  Template t;
  t.address = "/all";
  // A tab counts as blank too, so fader 2 gets no address instead of the general one.
  t.addresses = {{"fader:1", "/one"}, {"fader:2", " \t"}};
  EXPECT_EQ(t.address_for(Source::fader(1)), "/one");
  EXPECT_EQ(t.address_for(Source::fader(2)), std::nullopt);
  EXPECT_EQ(t.address_for(Source::fader(3)), "/all");
}

}  // namespace
