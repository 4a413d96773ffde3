// Capture and session code driven against a korven-sim process: the level and ripple we inject show up in
// the analysis, and knob values set over the console come back from a mark and in the session. korven-sim
// moves its clock only on "wait", so a busy machine slows these tests down without failing them.
#ifdef KORVEN_SIM_PATH

#include <gtest/gtest.h>

#include <string>

#include "device/client.hpp"
#include "inspect/analysis.hpp"
#include "inspect/capture.hpp"
#include "inspect/session.hpp"
#include "io_running_sim.hpp"
#include "protocol/commands.hpp"

namespace korven::inspect {
namespace {

// Lets ms milliseconds of the unit's time pass.
bool let_pass(SocketDevice& link, int ms) {
  return link.control("wait " + std::to_string(ms)).ok();
}

// Begin, pull chunks until done (an empty chunk lets one korven-sim millisecond pass), then analyse. One
// second of korven-sim time is ample for 512 conversions.
Result<AdcAnalysis, std::string> capture(Client& client, SocketDevice& link, std::uint16_t count) {
  auto started = client.call(cmd::ADC_CAPTURE, adc_start_payload(count));
  if (!started) return Err(started.error().display());
  auto start = AdcCaptureStart::decode(started->payload);
  if (!start) return Err(start.error().display());
  CaptureRun run(start->count);
  std::uint16_t offset = 0;
  for (int waited_ms = 0; waited_ms < 1000;) {
    auto reply = client.call_within_raw(cmd::ADC_CAPTURE, adc_read_payload(offset), false);
    if (!reply) return Err(reply.error().display());
    if (reply->status == KP_OUT_OF_RANGE) {  // capture began again; the offset is ahead of it
      run.words.clear();
      offset = 0;
      continue;
    }
    if (reply->status != KP_OK) return Err("read refused with status " + std::to_string(reply->status));
    auto chunk = decode_adc_chunk(reply->payload);
    if (!chunk) return Err(chunk.error().display());
    auto progress = run.absorb(chunk.value());
    if (!progress) return Err(progress.error());
    if (progress->kind == CaptureProgress::Kind::Complete)
      return analyse(run.words, start->conv_ns, start->inputs, run.restarts);
    offset = progress->next;
    if (progress->kind == CaptureProgress::Kind::Idle) {
      if (!let_pass(link, 1)) return Err(std::string("the simulator's console is gone"));
      ++waited_ms;
    }
  }
  (void)client.call(cmd::ADC_CAPTURE, adc_stop_payload());
  return Err(std::string("the capture did not complete in a second of the unit's time"));
}

TEST(IoInspectSim, AdcCapture) {
  RunningSim sim;
  auto dev = sim.connect();
  ASSERT_TRUE(dev);
  SocketDevice* link = dev.get();
  Client client(std::move(dev));
  ASSERT_TRUE(link->inject_raw(0, 1, 2000));
  // The capture is available from the first tick on: that is when the converter hands over its first words.
  ASSERT_TRUE(let_pass(*link, 1));
  auto caps = client.capabilities();
  ASSERT_TRUE(caps) << caps.error().display();
  ASSERT_TRUE(caps->flags & cap::adc_capture) << "korven-sim does not offer its ADC capture";

  auto flat = capture(client, *link, 512);
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->conv_ns, 28400u);
  ASSERT_EQ(flat->inputs.size(), 8u);
  for (const AdcInput& in : flat->inputs) EXPECT_EQ(in.samples.size(), 64u) << +in.input;
  const AdcInput& fader = flat->inputs[0];
  EXPECT_EQ(fader.mean, 2000);
  EXPECT_EQ(fader.std, 0);
  EXPECT_EQ(fader.peak_counts, 0);

  auto sent = link->control("ripple 100 344");
  ASSERT_TRUE(sent) << sent.error().display();
  auto rippled = capture(client, *link, 512);
  ASSERT_TRUE(rippled) << rippled.error();
  const AdcInput& ripple = rippled->inputs[0];
  EXPECT_NEAR(ripple.peak_hz, 344, rippled->bin_hz);
  EXPECT_NEAR(ripple.peak_counts, 100, 15);
}

TEST(IoInspectSim, ControlsStep) {
  RunningSim sim;
  auto dev = sim.connect();
  ASSERT_TRUE(dev);
  SocketDevice* link = dev.get();
  Client client(std::move(dev));
  for (std::uint8_t i = 1; i <= 4; ++i)
    ASSERT_TRUE(link->inject_raw(1, i, static_cast<std::uint16_t>(2000 + 10 * i)));

  auto caps = client.capabilities();
  ASSERT_TRUE(caps) << caps.error().display();
  Session session = Session::create(caps->adc_max, caps->oled_softkeys);
  ASSERT_TRUE(client.cal_start_clearing(1, 15));
  session.open_controls(1, 15, group_size(caps.value(), 1));

  // Converter window plus a 16-reading average: settled well inside 100 ms of korven-sim time.
  ASSERT_TRUE(let_pass(*link, 100));
  auto snap = client.cal_poll();
  ASSERT_TRUE(snap) << snap.error().display();
  session.note_snapshot(snap.value());
  EXPECT_EQ(snap->raw, (std::vector<std::uint16_t>{2010, 2020, 2030, 2040}));
  auto answer = client.call(cmd::CAL_MARK, Bytes{1});
  ASSERT_TRUE(answer) << answer.error().display();
  auto mark = CalibrationMark::decode(1, answer->payload);
  ASSERT_TRUE(mark) << mark.error().display();
  EXPECT_EQ(mark->marked, 0b010);
  EXPECT_EQ(mark->values, (std::vector<std::uint16_t>{2010, 2020, 2030, 2040}));
  session.note_mark(1, mark.value());
  EXPECT_EQ(session.traces.at({1, 3}).center_mark, 2030);
  EXPECT_EQ(session.traces.at({1, 3}).samples.back(), 2030);
  EXPECT_FALSE(session.target_travelled(1));

  auto refused = client.cal_stop(false);
  ASSERT_TRUE(refused) << refused.error().display();
}

}  // namespace
}  // namespace korven::inspect

#endif
