// The calibration, bench and capture commands on scripted and built-in simulated units.
#include "testbench/bench_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dispatch/answer.hpp"
#include "link/system_clock.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"
#include "units/session_commands.hpp"
#include "units_support.hpp"

namespace korven::app {
namespace {

using testing::FakeClock;
using testing::open_sim;
using testing::reply_to;
using testing::ScriptedUnit;

constexpr std::uint8_t st(ReplyStatus s) {
  return static_cast<std::uint8_t>(s);
}

// How often a command code occurs in a unit's log.
std::size_t count(const std::vector<std::uint8_t>& log, std::uint8_t cmd) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), cmd));
}

// Low byte first: 0x1007 goes out as 07 10.
void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The start answer: accepted count, conversion period, inputs, one unused byte.
Bytes start_answer(std::uint16_t count, std::uint32_t conv_ns, std::uint8_t inputs) {
  Bytes out;
  put_u16(out, count);
  // Four bytes, lowest first: 1000 is 0x3E8 and becomes E8 03 00 00. The whole answer is 8 bytes
  // long.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(conv_ns >> (8 * i)));
  out.push_back(inputs);
  out.push_back(0);
  return out;
}

// A read answer: nine header bytes, then two per sample. The header holds the state, the restarts,
// the total, the number captured so far, the offset and the sample count. Four samples at offset 0
// of 8 give 8 as total and 4 as captured. In these scripts state 1 is a running capture, 2 a
// complete one and 0 a stopped one.
Bytes chunk(std::uint8_t state, std::uint8_t restarts, std::uint16_t total, std::uint16_t offset,
            const std::vector<std::uint16_t>& samples) {
  Bytes out{state, restarts};
  put_u16(out, total);
  put_u16(out, static_cast<std::uint16_t>(offset + samples.size()));
  put_u16(out, offset);
  // The count is a single byte, so one chunk can describe at most 255 samples.
  out.push_back(static_cast<std::uint8_t>(samples.size()));
  for (auto s : samples) put_u16(out, s);
  return out;
}

template <typename F>
bool wait_for(F ready) {
  // Real time, whatever clock the state uses, because this waits for another thread.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::uint16_t offset_of(const Frame& read) {
  // Byte 0 of the payload selects start, read or stop; the offset follows with its low byte first.
  return static_cast<std::uint16_t>(read.payload[1] | (read.payload[2] << 8));
}

struct Fixture {
  // Declared before state, because make() runs as state's initializer and copies this pointer.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  AppState state = make();

  AppState make() {
    AppState s = AppState::make_default();
    s.clock = clock;
    return s;
  }

  ScriptedUnit* open_scripted(std::string id = "usb:a") {
    auto unit = std::make_unique<ScriptedUnit>();
    // Taken before the move. The client owns the unit from then on, so the pointer is good only
    // until another unit replaces it.
    ScriptedUnit* raw = unit.get();
    auto inner = state.lock();
    (void)inner->park_selected();
    inner->client.emplace(std::move(unit));
    inner->selected_id = std::move(id);
    inner->capabilities = *inner->client->capabilities();
    return raw;
  }
};

// A capture the unit answers with a script: each read gets the next answer; the reads' offsets are kept.
struct CaptureScript {
  std::vector<std::function<Frame(const Frame&)>> reads;
  std::vector<std::uint16_t> offsets;
  std::size_t next = 0;
  bool stopped = false;

  ScriptedUnit::Script script(std::uint16_t count, std::uint8_t inputs) {
    // The returned function keeps a pointer to this object, which must therefore outlive the
    // unit's use of the script.
    return [this, count, inputs](const Frame& f) -> std::optional<Frame> {
      if (f.cmd != cmd::ADC_CAPTURE) return std::nullopt;
      if (f.payload[0] == 0) return reply_to(f, 0, start_answer(count, 1000, inputs));
      if (f.payload[0] == 2) {
        stopped = true;
        return reply_to(f, 0);
      }
      offsets.push_back(offset_of(f));
      // When the answers run out the last one repeats, so a single entry can stand for a unit that
      // stays in one state. At least one entry is needed, since size() - 1 would wrap around on an
      // empty list.
      const std::size_t i = std::min(next++, reads.size() - 1);
      return reads[i](f);
    };
  }
};

TEST(AdcCaptureCommand, RestartsIdleReadsAndTheEnd) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  CaptureScript s;
  // The top four bits name the input and the low twelve hold the reading: 0x1007 is a 7 on input
  // 1. These readings differ from the ones in the full set, so samples kept across the restart
  // would show in the result.
  const std::vector<std::uint16_t> first = {0x0005, 0x1007, 0x0005, 0x1007};
  const std::vector<std::uint16_t> all = {0x0010, 0x1020, 0x0010, 0x1020, 0x0010, 0x1020, 0x0010, 0x1020};
  s.reads = {
      [&](const Frame& r) { return reply_to(r, 0, chunk(1, 0, 8, 0, first)); },
      // The unit lost a conversion and started over; it has not come this far again.
      [&](const Frame& r) { return reply_to(r, st(ReplyStatus::OutOfRange)); },
      [&](const Frame& r) { return reply_to(r, 0, chunk(1, 1, 8, 0, {})); },
      [&](const Frame& r) { return reply_to(r, 0, chunk(2, 1, 8, 0, all)); },
  };
  unit->script = s.script(8, 2);
  const std::uint64_t began = f.clock->now_us();
  // The call passes 0, and the start answer's 8 conversions are what the capture goes by: four for
  // each of the two inputs.
  auto a = commands::adc_capture(f.state, 0);
  ASSERT_TRUE(a) << a.error().display();
  // The first read brings 4 samples, so the second asks from 4 and is refused. Reading starts over
  // at 0, and stays there after the answer without samples.
  EXPECT_EQ(s.offsets, (std::vector<std::uint16_t>{0, 4, 0, 0}));
  EXPECT_EQ(a->restarts, 1);
  EXPECT_EQ(a->conv_ns, 1000u);
  ASSERT_EQ(a->inputs.size(), 2u);
  EXPECT_EQ(a->inputs[0].samples, (std::vector<std::uint16_t>{0x10, 0x10, 0x10, 0x10}));
  EXPECT_EQ(a->inputs[1].mean, 0x20);
  // Two short pauses and one of 5 ms after the read that carried no samples.
  EXPECT_EQ(f.clock->now_us() - began, 100u + 100u + 5000u);
  // A capture that ran to its end is not sent a stop.
  EXPECT_FALSE(s.stopped);
}

TEST(AdcCaptureCommand, Failures) {
  struct Case {
    const char* name;
    std::function<Frame(const Frame&)> read;
    const char* code;
    // Null where the code alone is checked.
    const char* message;
    // Whether the command has to send the unit a stop before it gives up.
    bool stopped;
  };
  const Case cases[] = {
      {"never completes", [](const Frame& r) { return reply_to(r, 0, chunk(1, 0, 512, offset_of(r), {})); },
       "device_timeout", nullptr, true},
      {"stops early",
       [](const Frame& r) {
         Bytes c = chunk(0, 0, 512, 0, {1, 2});
         // chunk() wrote 2 here, from offset 0 plus two samples. This is the low byte of the
         // captured count; the high byte is already 0, so the answer now claims 100.
         c[4] = 100;  // captured 100
         return reply_to(r, 0, c);
       },
       "failed", "the capture stopped at 100 of 512 conversions", false},
      {"short read answer",
       [](const Frame& r) {
         // Three bytes, fewer than the nine of the header.
         return reply_to(r, 0, Bytes{1, 0, 0});
       },
       "device_unexpected", nullptr, false},
      {"refused read", [](const Frame& r) { return reply_to(r, st(ReplyStatus::BadState)); },
       "device_unexpected", nullptr, false},
  };
  for (const Case& c : cases) {
    // A new fixture per case, so the clock, the offsets and the stop flag do not carry over.
    Fixture f;
    ScriptedUnit* unit = f.open_scripted();
    CaptureScript s;
    s.reads = {c.read};
    unit->script = s.script(512, 8);
    const std::uint64_t began = f.clock->now_us();
    auto a = commands::adc_capture(f.state, 512);
    ASSERT_FALSE(a) << c.name;
    ErrorView v = a.error().view();
    EXPECT_EQ(v.code, c.code) << c.name << ": " << v.message;
    if (c.message) {
      EXPECT_EQ(v.message, c.message) << c.name;
    }
    EXPECT_EQ(s.stopped, c.stopped) << c.name;
    if (c.stopped) {
      // Five seconds on the fake clock, which is how long the command keeps reading before it
      // reports the timeout.
      EXPECT_GE(f.clock->now_us() - began, 5'000'000u) << c.name;
    }
  }
}

TEST(AdcCaptureCommand, TheStartAndTheUnit) {
  Fixture f;
  // The built-in simulated unit has no capture.
  {
    // The inner scope releases the state before the command, which works on the same state.
    auto inner = f.state.lock();
    (void)open_sim(*inner);
  }
  auto a = commands::adc_capture(f.state, 64);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind(), AppError::Kind::Device);

  ScriptedUnit* unit = f.open_scripted();
  unit->script = [](const Frame& r) -> std::optional<Frame> {
    // Seven bytes, one short of a full start answer, so the command must report a short reply and
    // not read past the end.
    if (r.cmd == cmd::ADC_CAPTURE) return reply_to(r, 0, Bytes{1, 2, 3, 4, 5, 6, 7});
    return std::nullopt;
  };
  a = commands::adc_capture(f.state, 64);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), AppError::device(DeviceError::short_reply(cmd::ADC_CAPTURE)));
}

TEST(AdcCaptureCommand, AnotherUnitSelectedEndsTheCapture) {
  Fixture f;
  // On the fake clock the five second deadline could pass before this thread gets to select the
  // other unit.
  f.state.clock = system_clock();
  ScriptedUnit* unit = f.open_scripted("usb:a");
  // Atomic, because the script runs on the capture thread while this thread watches the number.
  std::atomic<int> reads{0};
  // Running, never a sample: the capture only ends by the selection or its deadline.
  unit->script = [&](const Frame& r) -> std::optional<Frame> {
    if (r.cmd != cmd::ADC_CAPTURE) return std::nullopt;
    if (r.payload[0] == 0) return reply_to(r, 0, start_answer(64, 1000, 8));
    ++reads;
    return reply_to(r, 0, chunk(1, 0, 64, 0, {}));
  };
  // Holds an error until the thread assigns the real result; it is read after the join.
  Result<inspect::AdcAnalysis, AppError> got = Err{AppError::message("not run")};
  std::thread capture([&] { got = commands::adc_capture(f.state, 64); });
  // Two reads show that the capture is in its reading loop, so the switch below happens in the
  // middle of it.
  ASSERT_TRUE(wait_for([&] { return reads >= 2; }));
  {
    // If the capture kept the state locked between reads, this would have to wait for its deadline
    // and the result would be a timeout.
    auto inner = f.state.lock();
    (void)open_sim(*inner);
  }
  capture.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().view().code, "not_connected");
}

TEST(CalibrationCommands, ASavingStopTakesTheRowsTheUnitStored) {
  Fixture f;
  {
    auto inner = f.state.lock();
    (void)open_sim(*inner);
    inner->stored = config::Config{};
    inner->draft = config::Config{};
    // An unsaved edit, which the saving stop must leave in the draft while it takes over the
    // calibration rows.
    inner->draft->device.name = "edited";
  }
  ASSERT_TRUE(commands::calibration_start(f.state, 1, 15));
  // Knobs 2 and 4 swept end to end; knobs 1 and 3 left standing.
  for (std::uint16_t raw : {std::uint16_t{100}, std::uint16_t{4000}}) {
    ASSERT_TRUE(commands::inspect_place(f.state, 1, 1, 2000));
    ASSERT_TRUE(commands::inspect_place(f.state, 1, 2, raw));
    ASSERT_TRUE(commands::inspect_place(f.state, 1, 3, 2000));
    ASSERT_TRUE(commands::inspect_place(f.state, 1, 4, raw));
    ASSERT_TRUE(commands::calibration_poll(f.state));
  }
  auto refused = commands::calibration_stop(f.state, true);
  ASSERT_TRUE(refused) << refused.error().display();
  // One bit for each knob that did not move far enough: knob 1 is bit 0 and knob 3 is bit 2, so 1
  // + 4 = 5. The call still succeeds, since the other two were saved.
  EXPECT_EQ(*refused, 5);
  auto inner = f.state.lock();
  EXPECT_EQ(inner->draft->device.name, "edited");
  // Looks a row up by its index field and not by its position; nothing when the knob has no row.
  auto row = [](const config::Config& c, std::uint8_t index) -> std::optional<config::PotCalibration> {
    for (const auto& p : c.calibration.pot)
      if (p.index == index) return p;
    return std::nullopt;
  };
  // The rows must reach both copies, or the draft would differ from the unit in values the user
  // never edited.
  for (const config::Config* c : {&*inner->draft, &*inner->stored}) {
    ASSERT_TRUE(row(*c, 2));
    EXPECT_EQ(row(*c, 2)->raw_min, 100);
    EXPECT_EQ(row(*c, 2)->raw_max, 4000);
    EXPECT_EQ(row(*c, 4)->raw_min, 100);
    // A knob left standing may have no row or an older one, but not one made from its resting
    // value of 2000.
    EXPECT_FALSE(row(*c, 1) && row(*c, 1)->raw_min == 2000);
  }
}

TEST(BenchCommands, TheBenchRunIsCheckedAfterTheUnitIsAsked) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  inspect::RecordDraft draft{"a", "b", 1, "pass", {}, ""};
  auto saved = commands::inspect_save(f.state, draft);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), AppError::no_inspection());
  // Without a session the save fails, yet the unit was asked for its version and status first. The
  // counts pin that order.
  EXPECT_EQ(count(*unit->log(), cmd::GET_VERSION), 1u);
  EXPECT_EQ(count(*unit->log(), cmd::GET_STATUS), 1u);

  ASSERT_TRUE(commands::calibration_start(f.state, 0, 1));
  // Cleared so that the count below covers the close alone.
  unit->log()->clear();
  auto closed = commands::inspect_controls_close(f.state, false);
  EXPECT_EQ(closed.error(), AppError::no_inspection());
  // The stop goes out although the command reports an error, so the unit is not left calibrating.
  EXPECT_EQ(count(*unit->log(), cmd::CAL_STOP), 1u);

  // The mark is taken by the unit all the same.
  ASSERT_TRUE(commands::calibration_start(f.state, 0, 1));
  auto mark = commands::inspect_controls_mark(f.state, 2);
  EXPECT_EQ(mark.error(), AppError::no_inspection());
  // Read back from the unit, because the command's own result is an error and cannot show that the
  // mark arrived.
  auto snapshot = commands::calibration_poll(f.state);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->marked, 4);
}

TEST(BenchCommands, SavingIntoTheStore) {
  Fixture f;
  // The process id keeps test programs running at the same time out of each other's folders; a
  // leftover under the same number is removed first.
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("korven-inspect-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  {
    auto inner = f.state.lock();
    (void)open_sim(*inner);
    // Not created here, so the commands have to make it themselves.
    inner->inspection_dir = base / "inspections";
  }
  // Saving needs an open session. This one stays open after the first save, so the second attempt
  // gets as far as writing.
  ASSERT_TRUE(commands::inspect_begin(f.state));
  const inspect::RecordDraft draft{"a", "b", 1, "pass", {}, "n"};
  auto saved = commands::inspect_save(f.state, draft);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->csv_path, (base / "inspections" / "inspections.csv").string());
  // The CSV may be shown in the file manager; the history is not.
  EXPECT_TRUE(f.state.lock()->grants.revealable(saved->csv_path));
  EXPECT_FALSE(f.state.lock()->grants.revealable(saved->json_path));
  EXPECT_EQ(commands::inspect_dir_get(f.state), (base / "inspections").string());

  // A folder that cannot be made: the write error names it.
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  { std::ofstream(base / "plain-file") << "x"; }
  // A path below a regular file cannot become a folder for any user, so this fails even where the
  // tests run as root.
  f.state.lock()->inspection_dir = base / "plain-file" / "inspections";
  saved = commands::inspect_save(f.state, draft);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), AppError::Kind::Io);
  EXPECT_NE(saved.error().display().find((base / "plain-file" / "inspections").string()), std::string::npos)
      << saved.error().display();
  // A history that cannot be read is refused with its reason; the start counts it as none.
  std::filesystem::create_directories(base / "hist" / "inspections.jsonl");
  f.state.lock()->inspection_dir = base / "hist";
  auto history = commands::inspect_history(f.state, std::nullopt);
  EXPECT_EQ(history.error().kind(), AppError::Kind::Message);
  auto start = commands::inspect_begin(f.state);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->previous, 0u);
  std::filesystem::remove_all(base);
}

TEST(BenchCommands, BeginAndPlaceOnTheBuiltInUnit) {
  Fixture f;
  {
    auto inner = f.state.lock();
    (void)open_sim(*inner);
    // Cleared to show that beginning an inspection asks the unit and fills them in again.
    inner->capabilities.reset();
  }
  auto start = commands::inspect_begin(f.state);
  ASSERT_TRUE(start) << start.error().display();
  EXPECT_TRUE(f.state.lock()->capabilities.has_value());
  EXPECT_TRUE(f.state.lock()->inspection.has_value());
  EXPECT_EQ(start->dir, "inspections");

  // Beyond the ADC's range: the unit holds its largest reading.
  ASSERT_TRUE(commands::inspect_controls_open(f.state, 1, 2));
  ASSERT_TRUE(commands::inspect_place(f.state, 1, 2, 5000));
  auto poll = commands::inspect_controls_poll(f.state);
  ASSERT_TRUE(poll);
  // 5000 is held at 4095, the largest 12-bit value. The array counts from 0, so control 2 is entry
  // 1.
  EXPECT_EQ(poll->snapshot.raw[1], 4095);
  ASSERT_EQ(poll->controls.size(), 1u);
  EXPECT_EQ(poll->controls[0].index, 2);
  auto placed = commands::inspect_place(f.state, 2, 1, 10);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().view().message, "Controls can only be placed on a simulator; move the real ones.");

  // A second begin starts a fresh session; the end drops it even without a unit.
  ASSERT_TRUE(commands::inspect_begin(f.state));
  EXPECT_TRUE(f.state.lock()->inspection->traces.empty());
  f.state.lock()->disconnect();
  // Put in by hand, because the unit is gone and ending must clear the session without one.
  f.state.lock()->inspection = inspect::Session::create(4095, 2);
  commands::inspect_end(f.state, true);
  EXPECT_FALSE(f.state.lock()->inspection.has_value());
}

}  // namespace
}  // namespace korven::app
