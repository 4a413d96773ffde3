// A running korven-sim, driven through the core's client over its socket: the converter words it captures
// must show the level the test set and the ripple it added, and knobs placed at known readings must come
// back in a calibration mark and in the session's record of each knob.
#ifdef KORVEN_SIM_PATH

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "device/client.hpp"
#include "inspect/analysis.hpp"
#include "inspect/capture.hpp"
#include "inspect/session.hpp"
#include "io_running_sim.hpp"
#include "protocol/commands.hpp"

namespace korven::inspect {
namespace {

using std::chrono::steady_clock;

// Start, read chunk by chunk until complete (at most 5 s), analyse.
Result<AdcAnalysis, std::string> capture(Client& client, std::uint16_t count) {
  auto started = client.call(cmd::ADC_CAPTURE, adc_start_payload(count));
  if (!started) return Err(started.error().display());
  auto start = AdcCaptureStart::decode(started->payload);
  if (!start) return Err(start.error().display());
  CaptureRun run(start->count);
  std::uint16_t offset = 0;
  const auto give_up = steady_clock::now() + std::chrono::seconds(5);
  while (steady_clock::now() < give_up) {
    auto reply = client.call_within_raw(cmd::ADC_CAPTURE, adc_read_payload(offset), false);
    if (!reply) return Err(reply.error().display());
    if (reply->status == KP_OUT_OF_RANGE) {  // the unit restarted its capture and is not that far yet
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
    std::this_thread::sleep_for(
        std::chrono::microseconds(progress->kind == CaptureProgress::Kind::Idle ? 5000 : 100));
  }
  (void)client.call(cmd::ADC_CAPTURE, adc_stop_payload());
  return Err(std::string("the capture did not complete in 5 s"));
}

TEST(IoInspectSim, AdcCapture) {
  RunningSim sim;
  auto dev = sim.connect();
  ASSERT_TRUE(dev);
  SocketDevice* link = dev.get();
  Client client(std::move(dev));
  ASSERT_TRUE(link->inject_raw(0, 1, 2000));
  // The unit offers its capture once its converter has delivered words.
  const auto give_up = steady_clock::now() + std::chrono::seconds(10);
  bool offered = false;
  while (!offered && steady_clock::now() < give_up) {
    auto caps = client.capabilities();
    ASSERT_TRUE(caps) << caps.error().display();
    offered = caps->flags & cap::adc_capture;
    if (!offered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(offered) << "korven-sim does not offer its ADC capture";

  auto flat = capture(client, 512);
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
  auto rippled = capture(client, 512);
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

  // Poll until every knob reads where it was placed.
  const auto give_up = steady_clock::now() + std::chrono::seconds(3);
  bool placed = false;
  while (!placed && steady_clock::now() < give_up) {
    auto snap = client.cal_poll();
    ASSERT_TRUE(snap) << snap.error().display();
    session.note_snapshot(snap.value());
    placed = snap->raw == std::vector<std::uint16_t>{2010, 2020, 2030, 2040};
    if (!placed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(placed);
  // The mark averages the latest 16 readings, which may still hold the way up to the placed values: mark
  // again (a mark replaces the last one) until it reads them.
  const std::vector<std::uint16_t> placed_at = {2010, 2020, 2030, 2040};
  const auto settle_by = steady_clock::now() + std::chrono::seconds(3);
  std::optional<CalibrationMark> mark;
  while (true) {
    auto answer = client.call(cmd::CAL_MARK, Bytes{1});
    ASSERT_TRUE(answer) << answer.error().display();
    auto decoded = CalibrationMark::decode(1, answer->payload);
    ASSERT_TRUE(decoded) << decoded.error().display();
    mark = decoded.value();
    if (mark->values == placed_at) break;
    ASSERT_LT(steady_clock::now(), settle_by) << "the mark still reads " << ::testing::PrintToString(mark->values);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
