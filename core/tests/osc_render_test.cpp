// The mapping engine's text and number layer: number texts, placeholders, shaping, binding messages and the
// typing of arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/factory_default.hpp"
#include "osc/full_scale.hpp"
#include "osc/number_text.hpp"
#include "osc/render.hpp"
#include "osc_print.hpp"

using namespace korven;
using namespace korven::osc;
using config::KeyId;

namespace {

// Follows a control position on its way to an OSC message and checks each stage against exact
// results. Binding::shape turns the position into a normalised value, output_value maps that to
// the binding's limits, fill and render put both into text, and render_arg, expr_arg and
// literal_arg choose the OSC type. The number texts come first because the later stages build on
// them. Short helpers build the expected arguments, and the tests share no state.
Arg i(std::int32_t v) {
  return Arg::int32(v);
}
Arg f(float v) {
  return Arg::float32(v);
}
Arg s(std::string v) {
  return Arg::string(std::move(v));
}
Arg b(bool v) {
  return Arg::boolean(v);
}

TEST(OscRender, NumberTexts) {
  // The two texts differ in two ways. number_text drops the sign of negative zero and writes whole
  // numbers exactly, while plain_decimal keeps the sign and writes the shortest digits that read
  // back as the same float. Floats near 999999936 are 64 apart, so 999999940 still reads back as
  // that number.
  struct Case {
    float v;
    std::string number, plain;
  } cases[] = {
      {3.0f, "3", "3"},
      {-0.0f, "0", "-0"},
      {0.25f, "0.25", "0.25"},
      {1e-7f, "0.0000001", "0.0000001"},
      {0.1f, "0.1", "0.1"},
      {-2.5f, "-2.5", "-2.5"},
      {2e9f, "2000000000", "2000000000"},
      {999999936.0f, "999999936", "999999940"},
      {1e20f, "100000000000000000000", "100000000000000000000"},
      {std::numeric_limits<float>::denorm_min(), std::string("0.") + std::string(44, '0') + "1",
       std::string("0.") + std::string(44, '0') + "1"},
      {NAN, "NaN", "NaN"},
      {-INFINITY, "-inf", "-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_text(c.v), c.number) << c.plain;
    EXPECT_EQ(plain_decimal(c.v), c.plain);
  }
  // A double must not pass through float on the way, or 0.1 would show extra digits such as
  // 0.10000000149.
  EXPECT_EQ(plain_decimal(0.1), "0.1");
  // A 1 and 300 zeros: the text has no exponent form, however long it gets.
  EXPECT_EQ(plain_decimal(1e300).size(), 301u);
}

TEST(OscRender, TemplateAddresses) {
  // Pads are numbered from the bottom row up, as (4 - row) * 4 + column: pad 1:1 is 13, pad 4:1 is
  // 1 and pad 1:4 is 16.
  struct Case {
    std::string pattern;
    std::optional<Source> source;
    // Supplies {n} when there is no source. With neither, {n} and {col} become empty and their
    // slashes remain, giving "/korven/preset//".
    std::optional<std::uint8_t> preset;
    std::string address;
  } cases[] = {
      {"{prefix}/fader/{n}", Source::fader(3), {}, "/korven/fader/3"},
      {"{prefix}/pad/{n}", Source::of_key(KeyId::pad(1, 1)), {}, "/korven/pad/13"},
      {"{prefix}/pad/{n}", Source::of_key(KeyId::pad(4, 1)), {}, "/korven/pad/1"},
      {"{prefix}/pad/{n}", Source::of_key(KeyId::pad(1, 4)), {}, "/korven/pad/16"},
      {"{prefix}/pad/{row}/{col}", Source::of_key(KeyId::pad(1, 1)), {}, "/korven/pad/1/1"},
      {"{prefix}/{device}/fn/{n}{row}", Source::of_key(KeyId::fn(2)), {}, "/korven/U1/fn/2"},
      {"{prefix}/preset/{n}", std::nullopt, 3, "/korven/preset/3"},
      {"{prefix}/preset/{n}/{col}", std::nullopt, std::nullopt, "/korven/preset//"},
      {"/x/{value}/{n", Source::softkey(2), {}, "/x/{value}/{n"},
  };
  // A function key has no row, so {row} vanishes. {value} is not known at this stage and "{n" is
  // never closed, so both stay as written.
  for (const Case& c : cases)
    EXPECT_EQ(render_address(c.pattern, "/korven", "U1", c.source, c.preset), c.address) << c.pattern;

  Template t;
  t.address = "{prefix}/fader/{n}";
  // A blank entry switches that one control off, which differs from a missing entry: fader 2 gets
  // no address, while fader 1 falls back to the general pattern. A filled entry is returned with
  // its spaces, untrimmed.
  t.addresses = {{"fader:2", "  "}, {"fader:3", " /three"}};
  EXPECT_EQ(t.address_for(Source::fader(1)), "{prefix}/fader/{n}");
  EXPECT_EQ(t.address_for(Source::fader(2)), std::nullopt);
  EXPECT_EQ(t.address_for(Source::fader(3)), " /three");
}

TEST(OscRender, ValuePlaceholders) {
  // The initialiser order is prefix, device, index, name, raw, channel, preset. The unknown
  // {other} is left in place.
  RenderContext ctx{"/k", "dev", "2:3", "Live Set", 700, 10, 4};
  EXPECT_EQ(
      fill("{prefix}|{device}|{value}|{norm}|{raw}|{ch}|{index}|{name}|{preset}|{other}", ctx, 3.0f, 0.25f),
      "/k|dev|3|0.25|700|10|2:3|Live Set|4|{other}");
  EXPECT_EQ(fill("{value}", ctx, -0.0f, 0), "0");
  EXPECT_EQ(fill("{value}", ctx, 2e9f, 0), "2000000000");
  // Replacement is textual and in order: a prefix holding "{value}" is filled again.
  ctx.prefix = "{value}";
  EXPECT_EQ(fill("{prefix}", ctx, 7.0f, 0), "7");
}

TEST(OscRender, Shaping) {
  auto shaped = [](Binding bnd, float x) { return bnd.shape(x); };
  Binding lin;
  EXPECT_FLOAT_EQ(shaped(lin, 0.3f), 0.3f);
  // The position is limited to 0 to 1, so 1.7 counts as 1 and -1 as 0.
  EXPECT_FLOAT_EQ(shaped(lin, 1.7f), 1.0f);
  EXPECT_FLOAT_EQ(shaped(lin, -1.0f), 0.0f);
  Binding inv;
  inv.invert = true;
  EXPECT_FLOAT_EQ(shaped(inv, 0.3f), 0.7f);
  Binding log;
  log.curve = Curve::Log;
  // Log takes the square root, so 0.25 gives 0.5; Exp squares, so 0.5 gives 0.25.
  EXPECT_FLOAT_EQ(shaped(log, 0.25f), 0.5f);
  Binding exp;
  exp.curve = Curve::Exp;
  EXPECT_FLOAT_EQ(shaped(exp, 0.5f), 0.25f);
  Binding custom;
  custom.curve = Curve::Custom;
  custom.exponent = 0.0f;
  // An exponent of 0 would turn 0.5 into 1. The expected 0.993 is 0.5 to the power 0.01, so the
  // exponent is held above zero.
  EXPECT_NEAR(shaped(custom, 0.5f), 0.993f, 0.001f);
  custom.exponent = 3.0f;
  EXPECT_FLOAT_EQ(shaped(custom, 0.5f), 0.125f);
  Binding q;
  // Three steps means the three levels 0, 0.5 and 1. The position times 2 is rounded and divided
  // by 2, with halves going up: 0.25 gives 0.5, rounds to 1 and ends at 0.5.
  q.quantize = 3;
  for (auto [x, want] :
       {std::pair{0.0f, 0.0f}, {0.2f, 0.0f}, {0.25f, 0.5f}, {0.6f, 0.5f}, {0.75f, 1.0f}, {1.0f, 1.0f}})
    EXPECT_FLOAT_EQ(shaped(q, x), want) << x;
  // A single level would leave zero intervals to divide by, so 1 leaves the value unquantised.
  q.quantize = 1;
  EXPECT_FLOAT_EQ(shaped(q, 0.3f), 0.3f);

  Binding bi;
  bi.bipolar = true;
  bi.min = 0.0f;
  bi.max = 10.0f;
  // The deadband is measured on the -1 to 1 scale: position 0.46 becomes -0.08, which is within
  // 0.1 and snaps to the centre, halfway between the limits. Outside it nothing is rescaled, so
  // 0.75 still gives 7.5.
  bi.detent_deadband = 0.1f;
  for (float x : {0.46f, 0.5f, 0.54f}) EXPECT_FLOAT_EQ(bi.output_value(x), 5.0f) << x;
  EXPECT_FLOAT_EQ(bi.output_value(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(bi.output_value(1.0f), 10.0f);
  EXPECT_FLOAT_EQ(bi.output_value(0.75f), 7.5f);
  bi.invert = true;
  bi.curve = Curve::Exp;
  EXPECT_FLOAT_EQ(bi.shape(1.0f), -1.0f);
  // The curve works on the magnitude and keeps the sign: 0.25 becomes -0.5, squared to -0.25, and
  // inversion makes it 0.25.
  EXPECT_FLOAT_EQ(bi.shape(0.25f), 0.25f);

  Binding reversed;
  reversed.min = 10.0f;
  reversed.max = 0.0f;
  // Limits in falling order are kept, not swapped: 10 + 0.25 * (0 - 10) = 7.5.
  EXPECT_FLOAT_EQ(reversed.output_value(0.25f), 7.5f);
}

TEST(OscRender, BindingMessages) {
  Binding bnd;
  bnd.args = {ArgSpec::value(ValueKind::Float)};
  bnd.value_type = ValueType::Float32;
  RenderContext ctx;
  ctx.name = "My set, #2";
  // The first word becomes the address and the other words become arguments after those in
  // bnd.args. Fixed words are typed by their own look, so 1 stays an integer although the binding
  // asks for Float32.
  const Message m = bnd.render("  /cue/{value}/go   1 2.5 go {norm} ", ctx, 4.0f, 0.5f);
  EXPECT_EQ(m, (Message{"/cue/4/go", {f(4.0f), i(1), f(2.5f), s("go"), f(0.5f)}}));

  const Message named = bnd.render("/set/{name} {name}", ctx, 1.0f, 1.0f);
  // In the address, the spaces, the comma and the # each become an underscore. As an argument the
  // name stays one string, so the text must be split into words before {name} is filled in.
  EXPECT_EQ(named.address, "/set/My_set___2");
  EXPECT_EQ(named.args.back(), s("My set, #2"));
  // The literal is broken in two because a hex escape would otherwise take the following "c" as
  // another digit. The three bytes of the wide space give a single underscore.
  ctx.name =
      "a\tb\xE3\x80\x80"
      "c";  // a tab and an ideographic space
  EXPECT_EQ(bnd.render("/{name}", ctx, 0, 0).address, "/a_b_c");

  // A blank text gives an empty address but keeps the arguments, so a caller can tell from the
  // address alone.
  EXPECT_EQ(bnd.render("   ", ctx, 1.0f, 1.0f), (Message{"", {f(1.0f)}}));
  bnd.value_type = ValueType::Int32;
  // A placeholder word follows value_type, so "2.6" rounds to 3 here just as the listed argument
  // does.
  EXPECT_EQ(bnd.render("/a {value}", ctx, 2.6f, 0.0f).args, (std::vector<Arg>{i(3), i(3)}));
}

TEST(OscRender, ArgumentSpecs) {
  const RenderContext ctx{"/korven", "1", "1", "P", 9000, 3, 2};
  // Constants ignore the value type. The Int7 and Raw14 formats override it and read `norm`
  // instead of `value`: 0.5 * 127 = 63.5 rounds to 64, and a norm of 2 is limited to 16383. A
  // String value keeps "-0", whereas fill gives "0".
  struct Case {
    ArgSpec spec;
    ValueType type;
    ValueFormat format;
    float value, norm;
    Arg want;
  } cases[] = {
      {ArgSpec::const_int(-4), ValueType::Float32, ValueFormat::Float, 0, 0, i(-4)},
      {ArgSpec::const_float(0.5f), ValueType::Int32, ValueFormat::Float, 0, 0, f(0.5f)},
      {ArgSpec::const_string("{prefix}/{raw}"), ValueType::Float32, ValueFormat::Float, 0, 0,
       s("/korven/9000")},
      {ArgSpec::const_bool(true), ValueType::Float32, ValueFormat::Float, 0, 0, b(true)},
      {ArgSpec::value(ValueKind::Int), ValueType::Float32, ValueFormat::Float, 2.5f, 0, i(3)},
      {ArgSpec::value(ValueKind::Int), ValueType::Float32, ValueFormat::Float, -2.5f, 0, i(-3)},
      {ArgSpec::value(ValueKind::Float), ValueType::Float32, ValueFormat::Float, 0.75f, 0, f(0.75f)},
      {ArgSpec::value(ValueKind::Float), ValueType::Int32, ValueFormat::Float, 0.5f, 0, i(1)},
      {ArgSpec::value(ValueKind::Float), ValueType::Bool, ValueFormat::Float, 0.0f, 0, b(false)},
      {ArgSpec::value(ValueKind::Float), ValueType::String, ValueFormat::Float, 3.0f, 0, s("3")},
      {ArgSpec::value(ValueKind::Float), ValueType::Float32, ValueFormat::Int7, 9.0f, 0.5f, i(64)},
      {ArgSpec::value(ValueKind::Float), ValueType::Float32, ValueFormat::Raw14, 9.0f, 2.0f, i(16383)},
      {ArgSpec::value(ValueKind::Bool), ValueType::Float32, ValueFormat::Float, 0.1f, 0, b(true)},
      {ArgSpec::value(ValueKind::String), ValueType::Float32, ValueFormat::Float, 1.0f, 0, s("1")},
      {ArgSpec::value(ValueKind::String), ValueType::Float32, ValueFormat::Float, -0.0f, 0, s("-0")},
      {ArgSpec::value(ValueKind::Int7), ValueType::Float32, ValueFormat::Float, 0, -1.0f, i(0)},
      {ArgSpec::value(ValueKind::Raw14), ValueType::Float32, ValueFormat::Float, 0, 0.5f, i(8192)},
      {ArgSpec::value(ValueKind::Raw), ValueType::Float32, ValueFormat::Float, 0, 0, i(9000)},
      {ArgSpec::expr("{ch}{preset}"), ValueType::Int32, ValueFormat::Float, 0, 0, i(32)},
      {ArgSpec::expr("{value}"), ValueType::String, ValueFormat::Float, 0.5f, 0, s("0.5")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_arg(c.spec, c.value, c.norm, ctx, c.type, c.format), c.want) << debug_text(c.want);
  RenderContext big = ctx;
  // The raw reading is unsigned and can exceed a signed 32-bit argument, so it saturates instead
  // of turning negative.
  big.raw = 4000000000u;
  EXPECT_EQ(render_arg(ArgSpec::value(ValueKind::Raw), 0, 0, big, ValueType::Float32, ValueFormat::Float),
            i(2147483647));
}

TEST(OscRender, TypedTexts) {
  // Each text is tried with all four value types. Text that is not a complete number stays a
  // string whichever type is asked for, and 1e-60 falls to zero as a float and is false as a
  // boolean.
  struct Case {
    std::string text;
    Arg as_float, as_int, as_bool, as_string;
  } cases[] = {
      {"12", f(12.0f), i(12), b(true), s("12")},
      {"-0", f(-0.0f), i(0), b(false), s("-0")},
      {"+7", f(7.0f), i(7), b(true), s("+7")},
      {"0.0", f(0.0f), i(0), b(false), s("0.0")},
      {"1e3", f(1000.0f), i(1000), b(true), s("1e3")},
      {"-2.5", f(-2.5f), i(-3), b(true), s("-2.5")},
      {".5", f(0.5f), i(1), b(true), s(".5")},
      {"9999999999", f(1e10f), i(2147483647), b(true), s("9999999999")},
      {"99999999999999999999", f(1e20f), i(2147483647), b(true), s("99999999999999999999")},
      {"1e-60", f(0.0f), i(0), b(false), s("1e-60")},
      {"12ab", s("12ab"), s("12ab"), s("12ab"), s("12ab")},
      {"1.2.3", s("1.2.3"), s("1.2.3"), s("1.2.3"), s("1.2.3")},
      {"+-1", s("+-1"), s("+-1"), s("+-1"), s("+-1")},
      {"e5", s("e5"), s("e5"), s("e5"), s("e5")},
      {"", s(""), s(""), s(""), s("")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr_arg(c.text, ValueType::Float32), c.as_float) << c.text;
    EXPECT_EQ(expr_arg(c.text, ValueType::Int32), c.as_int) << c.text;
    EXPECT_EQ(expr_arg(c.text, ValueType::Bool), c.as_bool) << c.text;
    EXPECT_EQ(expr_arg(c.text, ValueType::String), c.as_string) << c.text;
  }
  // Whole numbers that fit 32 bits become integers; 2147483648 is one too large and becomes a
  // float, as does a number with a point or exponent. "1e" has a digit but no complete exponent,
  // so it stays text.
  struct Literal {
    std::string word;
    Arg want;
  } literals[] = {{"3", i(3)},        {"-2147483648", i(INT32_MIN)}, {"2147483648", f(2147483648.0f)},
                  {"-2.5", f(-2.5f)}, {"1e3", f(1000.0f)},           {"+", s("+")},
                  {"go", s("go")},    {"1.2.3", s("1.2.3")},         {"1e", s("1e")}};
  for (const Literal& l : literals) EXPECT_EQ(literal_arg(l.word), l.want) << l.word;
  EXPECT_TRUE(looks_decimal("-1.5E+3"));
  // Signs, a point and exponent letters are not enough without a digit.
  EXPECT_FALSE(looks_decimal("+-.eE"));
  EXPECT_FALSE(looks_decimal("1x"));
}

TEST(OscRender, FirstText) {
  // Booleans and the 64-bit types are passed over, so the 32-bit integer wins although a string
  // follows it.
  EXPECT_EQ(first_text({b(true), Arg::int64(4), Arg::float64(2.0), i(-5), s("x")}), "-5");
  EXPECT_EQ(first_text({Arg::nil(), f(1.0f)}), "1");
  EXPECT_EQ(first_text({Arg::blob({1}), s("line")}), "line");
  EXPECT_EQ(first_text({b(false)}), "");
}

TEST(OscRender, ControlFullScale) {
  config::Config c = config::factory_default();
  c.preset.resize(2);
  // The active preset counts from 1, so 2 selects preset[1].
  c.device.active_preset = 2;
  c.preset[1].fader = {config::FaderMap{}};
  // Entries are found by this index, not by their place in the list: fader 3 is the first entry
  // here, and fader 1 has none and falls back to 127.
  c.preset[1].fader[0].index = 3;
  c.preset[1].fader[0].resolution = config::Resolution::Bit14;
  c.preset[1].pot = {config::PotMap{}};
  c.preset[1].pot[0].index = 1;
  c.preset[1].pot[0].resolution = config::Resolution::Bit14;
  EXPECT_EQ(control_full_scale(c, Source::Kind::Fader, 3), 16383);
  EXPECT_EQ(control_full_scale(c, Source::Kind::Fader, 1), 127);
  EXPECT_EQ(control_full_scale(c, Source::Kind::Pot, 1), 16383);
  EXPECT_EQ(control_full_scale(c, Source::Kind::Key, 3), 127);
  c.device.active_preset = 1;
  EXPECT_EQ(control_full_scale(c, Source::Kind::Fader, 3), 127);
  c.device.active_preset = 0;  // counts as 1
  EXPECT_EQ(control_full_scale(c, Source::Kind::Fader, 3), 127);
  // There are only two presets, so 9 must give the 7-bit default and not read past the list.
  c.device.active_preset = 9;
  EXPECT_EQ(control_full_scale(c, Source::Kind::Fader, 3), 127);
}

}  // namespace
