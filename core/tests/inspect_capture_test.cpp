// Assembling an ADC capture from the unit's chunks, and its noise analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "inspect/analysis.hpp"
#include "inspect/capture.hpp"

namespace korven::inspect {
namespace {

using Kind = CaptureProgress::Kind;

// Each sample's value is its own position in the capture, so a word that lands in the wrong place
// shows in its value. The captured count is set to the end of this chunk, out of a total of 512.
AdcCaptureChunk chunk(std::uint8_t restarts, std::uint16_t offset, std::uint16_t n, std::uint8_t state = 1) {
  AdcCaptureChunk c;
  c.active = state;
  c.restarts = restarts;
  c.total = 512;
  c.captured = static_cast<std::uint16_t>(offset + n);
  c.offset = offset;
  for (std::uint16_t i = 0; i < n; ++i) c.samples.push_back(static_cast<std::uint16_t>(offset + i));
  return c;
}

TEST(InspectCapture, Absorb) {
  struct Step {
    // After absorbing chunk, the run must report kind and next, the offset to ask for, and hold
    // the given number of words.
    AdcCaptureChunk chunk;
    Kind kind;
    std::uint16_t next;
    std::size_t words;
  };
  struct Case {
    const char* name;
    std::uint16_t target;
    std::vector<Step> steps;
  };
  // In the restart case the third chunk begins at 40, just where the run stands, but its restart
  // count has gone from 0 to 1. The 40 words held are dropped and reading begins again at 0, since
  // samples of two captures must not be joined.
  const Case cases[] = {
      {"chunks in order",
       50,
       {{chunk(0, 0, 25), Kind::More, 25, 25}, {chunk(0, 25, 25), Kind::Complete, 50, 50}}},
      {"no samples yet", 50, {{chunk(0, 0, 0), Kind::Idle, 0, 0}, {chunk(0, 0, 20), Kind::More, 20, 20}}},
      {"a chunk that does not continue the run",
       50,
       {{chunk(0, 0, 20), Kind::More, 20, 20}, {chunk(0, 10, 20), Kind::More, 20, 20}}},
      {"the unit restarted its capture",
       50,
       {{chunk(0, 0, 25), Kind::More, 25, 25},
        {chunk(0, 25, 15), Kind::More, 40, 40},
        {chunk(1, 40, 10), Kind::More, 0, 0},
        {chunk(1, 0, 25), Kind::More, 25, 25}}},
      {"a restart seen at offset 0 is taken at once",
       50,
       {{chunk(0, 0, 25), Kind::More, 25, 25}, {chunk(2, 0, 25), Kind::More, 25, 25}}},
      {"the last chunk is cut to the target",
       30,
       {{chunk(0, 0, 25), Kind::More, 25, 25}, {chunk(0, 25, 25), Kind::Complete, 30, 30}}},
      {"a finished capture completes although the unit stopped",
       25,
       {{chunk(0, 0, 25, 0), Kind::Complete, 25, 25}}},
  };
  for (const Case& c : cases) {
    // One run takes all steps of a case in order, so each step depends on the state the earlier
    // ones left.
    CaptureRun run(c.target);
    for (const Step& s : c.steps) {
      auto p = run.absorb(s.chunk);
      ASSERT_TRUE(p) << c.name << ": " << p.error();
      EXPECT_EQ(p->kind, s.kind) << c.name;
      // The next column of a Complete row is not checked.
      if (s.kind != Kind::Complete) {
        EXPECT_EQ(p->next, s.next) << c.name;
      }
      EXPECT_EQ(run.words.size(), s.words) << c.name;
      // The run takes over the chunk's restart count even when it drops the chunk's samples.
      EXPECT_EQ(run.restarts, s.chunk.restarts) << c.name;
    }
  }
  // With a target of 30, the second chunk of 25 gives only its first 5 words, so the last one held
  // is 29.
  CaptureRun last(30);
  ASSERT_TRUE(last.absorb(chunk(0, 0, 25)));
  ASSERT_TRUE(last.absorb(chunk(0, 25, 25)));
  EXPECT_EQ(last.words.back(), 29);

  CaptureRun stopped(512);
  // The chunk is inactive and empty. The helper sets captured to 0 for it, so the count is put in
  // afterwards. Stopping short of the target is an error, unlike the finished capture in the table
  // above.
  AdcCaptureChunk end = chunk(0, 0, 0, 0);
  end.captured = 100;
  auto failed = stopped.absorb(end);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the capture stopped at 100 of 512 conversions");
}

TEST(InspectCapture, StartAnswerAndPayloads) {
  // The fields are little-endian: 00 02 is 512 and F0 6E 00 00 is 0x6EF0, or 28400. The first
  // seven bytes hold the three values compared, yet an answer cut to seven is refused.
  const Bytes answer = {0x00, 0x02, 0xF0, 0x6E, 0x00, 0x00, 8, 4};
  auto s = AdcCaptureStart::decode(answer);
  ASSERT_TRUE(s);
  EXPECT_EQ(s.value(), (AdcCaptureStart{512, 28400, 8}));
  auto short_answer = AdcCaptureStart::decode(ByteView(answer).first(7));
  ASSERT_FALSE(short_answer);
  EXPECT_EQ(short_answer.error(), DeviceError::short_reply(0x24));
  // The first byte selects start (0), read (1) or stop (2). The 16-bit argument follows low byte
  // first, so 300, or 0x012C, becomes 2C 01.
  EXPECT_EQ(adc_start_payload(0x1234), (Bytes{0, 0x34, 0x12}));
  EXPECT_EQ(adc_read_payload(300), (Bytes{1, 0x2C, 0x01}));
  EXPECT_EQ(adc_stop_payload(), (Bytes{2}));
}

TEST(InspectAnalysis, SplitsByInput) {
  std::vector<std::uint16_t> words;
  // The upper four bits carry the input and the lower bits the sample, so 0x1000 | 200 is sample
  // 200 of input 1. The two inputs alternate.
  for (std::uint16_t i = 0; i < 8; ++i) {
    words.push_back(static_cast<std::uint16_t>(0x0000 | (100 + i)));
    words.push_back(static_cast<std::uint16_t>(0x1000 | (200 + i)));
  }
  const AdcAnalysis a = analyse(words, 28400, 2, 3);
  EXPECT_EQ(a.conv_ns, 28400u);
  EXPECT_EQ(a.restarts, 3);
  // Two inputs share the converter, so each is sampled every 2 × 28400 ns, about 17605.6 Hz. Eight
  // samples per input give bins of an eighth of that, and all 16 words last 0.4544 ms.
  EXPECT_NEAR(a.sample_hz, 17605.6338, 1e-3);
  EXPECT_NEAR(a.bin_hz, 2200.7042, 1e-3);
  EXPECT_NEAR(a.duration_ms, 0.4544, 1e-12);
  ASSERT_EQ(a.inputs.size(), 2u);
  EXPECT_EQ(a.inputs[1].input, 1);
  EXPECT_EQ(a.inputs[1].samples.front(), 200);
  EXPECT_EQ(a.inputs[1].samples.size(), 8u);

  // No input count means one input; words of higher inputs are dropped but count in the duration.
  const AdcAnalysis one = analyse(words, 1000, 0, 0);
  ASSERT_EQ(one.inputs.size(), 1u);
  EXPECT_EQ(one.inputs[0].input, 0);
  EXPECT_EQ(one.inputs[0].samples.size(), 8u);
  EXPECT_DOUBLE_EQ(one.sample_hz, 1e6);
  EXPECT_NEAR(one.duration_ms, 0.016, 1e-12);

  // With no words and a conversion time of 0 the rates are 0 rather than a division by zero, and
  // no inputs are listed despite the count of 8.
  const AdcAnalysis none = analyse({}, 0, 8, 0);
  EXPECT_EQ(none.sample_hz, 0);
  EXPECT_EQ(none.bin_hz, 0);
  EXPECT_TRUE(none.inputs.empty());
}

TEST(InspectAnalysis, Input) {
  const std::vector<std::uint16_t> flat(64, 2000);
  const AdcInput constant = analyse_input(0, flat, 1000);
  EXPECT_EQ(constant.mean, 2000);
  EXPECT_EQ(constant.std, 0);
  // 64 samples give 64 / 2 + 1 = 33 bins. Bin 0 is zero too, so the mean of 2000 does not show in
  // the spectrum.
  EXPECT_EQ(constant.spectrum, std::vector<double>(33, 0.0));
  EXPECT_EQ(constant.peak_hz, 0);
  EXPECT_EQ(constant.peak_counts, 0);

  // The tone runs through the given number of whole cycles in n samples, which puts it in a single
  // bin apart from rounding to whole counts.
  auto sine = [](std::size_t n, double bin, double amplitude) {
    std::vector<std::uint16_t> x;
    for (std::size_t k = 0; k < n; ++k)
      x.push_back(static_cast<std::uint16_t>(
          std::lround(2000 + amplitude * std::sin(2 * std::numbers::pi * bin * static_cast<double>(k) / n))));
    return x;
  };
  // 6400 Hz over 64 samples is 100 Hz per bin, so bin 5 lies at 500 Hz. The peak is given as the
  // amplitude of the sine, about 100 counts.
  const AdcInput tone = analyse_input(2, sine(64, 5, 100), 6400);
  EXPECT_DOUBLE_EQ(tone.peak_hz, 500);
  EXPECT_NEAR(tone.peak_counts, 100, 1);
  EXPECT_EQ(tone.min, 1900);
  EXPECT_EQ(tone.max, 2100);
  EXPECT_NEAR(tone.std, 100 / std::sqrt(2.0), 0.5);
  // A tone in bin 1 is never the peak; its leakage into bin 2 is.
  EXPECT_DOUBLE_EQ(analyse_input(0, sine(64, 1, 100), 6400).peak_hz, 200);

  // Two and three samples both give two bins, 0 and 1. The peak is sought from bin 2 upwards, so
  // there is none and both peak values stay 0.
  const std::vector<std::uint16_t> two = {10, 20}, three = {10, 20, 30}, one = {7};
  for (const auto* x : {&two, &three}) {
    const AdcInput a = analyse_input(0, *x, 100);
    EXPECT_EQ(a.spectrum.size(), 2u);
    EXPECT_EQ(a.peak_hz, 0);
    EXPECT_EQ(a.peak_counts, 0);
  }
  const AdcInput single = analyse_input(0, one, 100);
  EXPECT_EQ(single.spectrum, std::vector<double>{0.0});
  EXPECT_EQ(single.mean, 7);
  // The deviation divides by n: 10 and 20 lie 5 from their mean of 15. Dividing by n - 1 would
  // give about 7.07.
  EXPECT_EQ(analyse_input(0, two, 100).std, 5);

  const AdcAnalysis a{28400, 0.5, 0.25, 1.0, 0, {single}};
  EXPECT_EQ(
      to_json(a).dump(),
      R"({"conv_ns":28400,"sample_hz":0.5,"bin_hz":0.25,"duration_ms":1.0,"restarts":0,"inputs":[{"input":0,)"
      R"("samples":[7],"mean":7.0,"min":7,"max":7,"std":0.0,"spectrum":[0.0],"peak_hz":0.0,"peak_counts":0.0}]})");
}

}  // namespace
}  // namespace korven::inspect
