// NaN and infinities from peers and mapping documents: every conversion to an integer saturates, NaN gives 0.
// The test build also checks float-to-integer casts (-fsanitize=float-cast-overflow), so a plain cast left
// anywhere on these paths stops the run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "osc/address_space.hpp"
#include "osc/document.hpp"
#include "osc/engine.hpp"
#include "osc/render.hpp"
#include "osc_print.hpp"
#include "util/saturate.hpp"

using namespace korven;
using namespace korven::osc;

namespace {

// Pushes NaN, infinities and out-of-range numbers through the conversions from the inside outward.
// The rounding helper comes first, then host commands through parse_incoming, then single
// arguments through render_arg and literal_arg, and last a whole mapping document driven through
// MappingEngine. The tables state exact results, while the fader loop at the end mainly asks that
// messages still come out. The tests share these constants and no state, so they can run in any
// order.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kDInf = std::numeric_limits<double>::infinity();
// This limit has no exact float: it rounds up to 2147483648, one past the range, so a bound check
// done in float must already count that value as too large.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(OscNonFinite, SaturatingRound) {
  // NaN compares false with both limits, so clamping alone would let it reach the cast; it needs
  // its own case.
  EXPECT_EQ(saturating_round<std::int32_t>(NAN), 0);
  EXPECT_EQ(saturating_round<std::int32_t>(kInf), kMax);
  EXPECT_EQ(saturating_round<std::int32_t>(-kInf), kMin);
  // The largest float below 2^31, as floats are 128 apart here. It must come through unchanged,
  // not be pulled up to kMax.
  EXPECT_EQ(saturating_round<std::int32_t>(2147483520.0f), 2147483520);
  EXPECT_EQ(saturating_round<std::int32_t>(3e9f), kMax);
  // Halves round away from zero: -2.5 gives -3, where rounding to even would give -2.
  EXPECT_EQ(saturating_round<std::int32_t>(-2.5), -3);
  // 9.3e18 lies just beyond 2^63, about 9.22e18, so even the 64-bit target has to saturate.
  EXPECT_EQ(saturating_round<std::int64_t>(9.3e18f), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_round<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_round<std::uint8_t>(-1.0f), 0);
  // 255.5 is out of range only once it has been rounded to 256, so a limit checked before rounding
  // alone would miss it.
  EXPECT_EQ(saturating_round<std::uint8_t>(255.5f), 255);
}

TEST(OscNonFinite, HostCommands) {
  // Inside this test the lambda hides the document parser of the same name, which the last test
  // calls.
  auto parse = [](std::string address, std::vector<Arg> args) {
    return parse_incoming(Message{std::move(address), std::move(args)}, "/korven");
  };
  const Arg f_nan = Arg::float32(NAN), f_inf = Arg::float32(kInf), f_ninf = Arg::float32(-kInf);
  // -1e300 is finite yet far beyond the range of float and of the integer types, so it tests
  // saturation without an infinity.
  const Arg d_nan = Arg::float64(NAN), d_inf = Arg::float64(kDInf), d_huge = Arg::float64(-1e300);
  EXPECT_EQ(parse("/korven/led/all", {f_nan, f_inf, f_ninf}).value(),
            (Incoming{Incoming::LedAll{{0, 255, 0}}}));
  EXPECT_EQ(parse("/korven/led/all", {d_nan, d_inf, d_huge}).value(),
            (Incoming{Incoming::LedAll{{0, 255, 0}}}));
  // The three arguments form one colour and may mix types; INT64_MIN ends at 0, the lower limit of
  // a byte.
  EXPECT_EQ(parse("/korven/led/frame", {f_nan, d_inf, Arg::int64(INT64_MIN)}).value(),
            (Incoming{Incoming::LedFrame{{{0, 255, 0}}}}));

  // The alternative held by `want` tells whether the command is accepted or refused. Numbers above
  // 8 become preset 8, but numbers below 1 are refused: NaN turns into 0 and is refused as 0, and
  // -inf saturates to the lowest 64-bit integer, which the error text then shows.
  struct Preset {
    Arg arg;
    std::variant<std::uint8_t, std::string> want;
  } presets[] = {
      {f_nan, "/korven/preset 0 chooses no preset (1 to 8)"},
      {f_inf, std::uint8_t{8}},
      {f_ninf, "/korven/preset -9223372036854775808 chooses no preset (1 to 8)"},
      {d_nan, "/korven/preset 0 chooses no preset (1 to 8)"},
      {Arg::float64(1e300), std::uint8_t{8}},
      {Arg::int64(INT64_MAX), std::uint8_t{8}},
      {Arg::int64(INT64_MIN), "/korven/preset -9223372036854775808 chooses no preset (1 to 8)"},
      {Arg::int32(kMax), std::uint8_t{8}},
  };
  for (const Preset& p : presets) {
    auto got = parse("/korven/preset", {p.arg});
    if (const auto* n = std::get_if<std::uint8_t>(&p.want))
      EXPECT_EQ(got.value(), (Incoming{Incoming::Preset{*n}})) << debug_text(p.arg);
    else
      EXPECT_EQ(got.error().text, std::get<std::string>(p.want)) << debug_text(p.arg);
  }

  // Brightness stays a float, so NaN passes through parsing. It is checked with isnan because NaN
  // is unequal to itself and a comparison with an expected value would fail.
  const auto nan_level = parse("/korven/brightness", {f_nan});
  EXPECT_TRUE(std::isnan(std::get<Incoming::Brightness>(nan_level.value().command).level));
  EXPECT_EQ(parse("/korven/brightness", {d_inf}).value(), (Incoming{Incoming::Brightness{1.0f}}));
  EXPECT_EQ(parse("/korven/oled/line/1", {f_nan}).value(), (Incoming{Incoming::OledLine{1, "NaN"}}));
  EXPECT_EQ(describe_args({f_ninf, d_nan}), "f -inf  d NaN");
}

TEST(OscNonFinite, Arguments) {
  const RenderContext ctx;
  // `value` and `norm` are separate inputs, and each row puts its odd number into the one that the
  // conversion reads. Int rounds `value`, while Int7 and Raw14 scale `norm`, so an infinite norm
  // gives 16383. NaN as a boolean is true because it is not equal to zero.
  struct Case {
    ArgSpec spec;
    ValueType type;
    ValueFormat format;
    float value, norm;
    Arg want;
  } cases[] = {
      {ArgSpec::value(ValueKind::Int), ValueType::Float32, ValueFormat::Float, NAN, 0, Arg::int32(0)},
      {ArgSpec::value(ValueKind::Int), ValueType::Float32, ValueFormat::Float, kInf, 0, Arg::int32(kMax)},
      {ArgSpec::value(ValueKind::Int), ValueType::Float32, ValueFormat::Float, -kInf, 0, Arg::int32(kMin)},
      {ArgSpec::value(ValueKind::Int), ValueType::Float32, ValueFormat::Float, 1e10f, 0, Arg::int32(kMax)},
      {ArgSpec::value(ValueKind::Float), ValueType::Int32, ValueFormat::Float, NAN, 0, Arg::int32(0)},
      {ArgSpec::value(ValueKind::Float), ValueType::Int32, ValueFormat::Float, -kInf, 0, Arg::int32(kMin)},
      {ArgSpec::value(ValueKind::Float), ValueType::String, ValueFormat::Float, kInf, 0, Arg::string("inf")},
      {ArgSpec::value(ValueKind::Float), ValueType::Float32, ValueFormat::Int7, 0, NAN, Arg::int32(0)},
      {ArgSpec::value(ValueKind::Float), ValueType::Float32, ValueFormat::Raw14, 0, kInf, Arg::int32(16383)},
      {ArgSpec::value(ValueKind::Int7), ValueType::Float32, ValueFormat::Float, 0, -kInf, Arg::int32(0)},
      {ArgSpec::value(ValueKind::Raw14), ValueType::Float32, ValueFormat::Float, 0, NAN, Arg::int32(0)},
      {ArgSpec::value(ValueKind::Bool), ValueType::Float32, ValueFormat::Float, NAN, 0, Arg::boolean(true)},
      {ArgSpec::value(ValueKind::String), ValueType::Float32, ValueFormat::Float, NAN, 0, Arg::string("NaN")},
      {ArgSpec::expr("1e39"), ValueType::Int32, ValueFormat::Float, 0, 0, Arg::int32(kMax)},
      {ArgSpec::expr("-1e39"), ValueType::Int32, ValueFormat::Float, 0, 0, Arg::int32(kMin)},
      {ArgSpec::expr("1e39"), ValueType::Float32, ValueFormat::Float, 0, 0, Arg::float32(kInf)},
      {ArgSpec::expr("1e39"), ValueType::Bool, ValueFormat::Float, 0, 0, Arg::boolean(true)},
      {ArgSpec::expr("1e39"), ValueType::String, ValueFormat::Float, 0, 0, Arg::string("1e39")},
      {ArgSpec::expr("{value}"), ValueType::Int32, ValueFormat::Float, NAN, 0, Arg::string("NaN")},
      {ArgSpec::expr("{value}"), ValueType::Int32, ValueFormat::Float, kInf, 0, Arg::string("inf")},
      {ArgSpec::expr("1e99999999999999999999"), ValueType::Int32, ValueFormat::Float, 0, 0, Arg::int32(kMax)},
  };
  // Expression rows are typed from their filled text: "1e39" is a number and saturates as Int32,
  // but "NaN" and "inf" do not count as numbers and stay strings even when Int32 is asked for.
  for (const Case& c : cases)
    EXPECT_EQ(render_arg(c.spec, c.value, c.norm, ctx, c.type, c.format), c.want) << debug_text(c.want);
  // 1e39 is above the largest float, about 3.4e38, so it becomes infinity instead of staying text.
  EXPECT_EQ(literal_arg("1e39"), Arg::float32(kInf));
  // Too small even for a double, this word underflows to zero but is still a float argument.
  EXPECT_EQ(literal_arg("-1e-999"), Arg::float32(-0.0f));
}

TEST(OscNonFinite, MappingDocumentValues) {
  // Non-finite limits, exponents and values written in the document itself.
  auto m = parse(
      "schema_version = 1\n[output]\nvalue_format = 'raw14'\n"
      "[[template]]\nkind = 'fader'\naddress = '/t/{n}'\nmin = nan\nmax = inf\n"
      "args = [{ value = 'int' }, { value = 'float' }, { value = 'raw14' }]\n"
      "[[binding]]\nsource = 'fader:1'\ntrigger = 'change'\naddress = '/b {value} {norm}'\nmin = -inf\nmax = "
      "inf\n"
      "value_type = 'int32'\ncurve = 'custom'\nexponent = nan\nquantize = 5\nargs = [{ value = 'int' }]\n"
      "[[binding]]\nsource = 'key:fn:1'\naddress = '/k'\npress_value = inf\nargs = [{ value = 'int' }, "
      "{ value = 'int7' }, { expr = '{value}' }]\n"
      "[[feedback]]\naddress = '/l'\naction = 'led'\nkey = 'fn:1'\n");
  // The document must load with nan and inf in it; the assertion stops the test before m.value()
  // is used on an error.
  ASSERT_TRUE(m) << m.error().message;
  MappingEngine e(m.value());
  const Instant now{};
  Instant t = now;
  for (float x : {0.0f, 0.5f, 1.0f, NAN, kInf, -kInf}) {
    // Time is passed in, so the test moves it an hour per event without waiting, and tick runs
    // halfway to the next event.
    t += std::chrono::hours(1);
    auto out = e.handle_at(ControlEvent{x, 0, Source::fader(1)}, t);
    // Fader 1 is matched by both the template and the binding, so two messages are due even when
    // the position is NaN.
    ASSERT_EQ(out.size(), 2u) << x;
    // This asks which type is present, not what it holds, so an argument of 0 passes.
    for (const Outbound& o : out)
      for (const Arg& a : o.message.args)
        EXPECT_TRUE(a.get<std::int32_t>() || a.get<float>() || a.get<std::string>());
    e.tick(t + std::chrono::minutes(30));
  }
  const auto key = e.handle_at(ControlEvent{1.0f, 1, Source::of_key(config::KeyId::fn(1))}, now);
  ASSERT_EQ(key.size(), 1u);
  // An infinite press_value saturates as Int, tops out at 127 as Int7 and stays readable as text.
  EXPECT_EQ(key[0].message.args, (std::vector<Arg>{Arg::int32(kMax), Arg::int32(127), Arg::string("inf")}));
  // A NaN from the host still produces its one LED action and is not dropped.
  EXPECT_EQ(e.feedback_for(Message{"/l", {Arg::float64(NAN)}}).size(), 1u);
  // A control event that is itself NaN, as only a broken caller would send it.
  EXPECT_FALSE(e.handle_at(ControlEvent{NAN, 0, Source::fader(1)}, t + std::chrono::hours(1)).empty());
}

}  // namespace
