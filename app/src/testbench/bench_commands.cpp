/*
 * Runs calibration, the bench inspection and raw ADC captures against the selected unit, and
 * shapes the larger answers as JSON. Inner, behind the state lock, holds what the calls share: the
 * client, the kept capabilities and the inspection session. inspect_begin creates that session,
 * the key and controls calls feed and read it, inspect_save turns it into a stored record, and
 * inspect_end drops it. Where a call needs both locks, the unit-operation lock is taken before the
 * state lock. The calibration read-back and the ADC capture let go of the state lock between steps
 * and check that the same unit is still bound.
 */
#include "testbench/bench_commands.hpp"

#include <algorithm>

#include "config/config_text.hpp"
#include "config/stepwise.hpp"
#include "dispatch/answer.hpp"
#include "inspect/capture.hpp"
#include "inspect/session.hpp"
#include "inspect/store.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"
#include "units/unit_ref.hpp"

namespace korven::app {

namespace {

// Goes through the record's text form and parses it again, so it can be nested in a larger answer;
// the ordered type keeps the fields as written.
nlohmann::ordered_json described(const auto& record) {
  return nlohmann::ordered_json::parse(answer_text(record));
}

}  // namespace

nlohmann::ordered_json to_json(const InspectStart& s) {
  nlohmann::ordered_json j;
  j["version"] = to_json(s.version);
  j["capabilities"] = to_json(s.capabilities);
  j["status"] = to_json(s.status);
  j["description"] = to_json(s.description);
  j["led_budget"] = s.led_budget ? to_json(*s.led_budget) : nlohmann::ordered_json();
  j["limits"] = described(s.limits);
  j["keys"] = s.keys;
  j["control_events"] = s.control_events;
  j["previous"] = s.previous;
  j["dir"] = s.dir;
  return j;
}

nlohmann::ordered_json to_json(const ControlsPoll& p) {
  nlohmann::ordered_json j;
  j["snapshot"] = to_json(p.snapshot);
  j["controls"] = described(p.controls);
  j["travelled"] = p.travelled;
  return j;
}

namespace {

// Long enough for a waiting thread to take the state lock between two exchanges of a capture.
constexpr std::uint64_t kBetweenReadsUs = 100;
// The unit had no new conversions to hand out yet.
constexpr std::uint64_t kIdleReadUs = 5000;
// In microseconds, counted from the unit's reply to the start. It is looked at before each read,
// so an exchange already under way can end later.
constexpr std::uint64_t kCaptureDeadlineUs = 5'000'000;

// After the unit stored its calibration rows: read its document back and take the rows into its draft and
// stored copy, never into another unit selected meanwhile. The caller holds the unit-operation lock and not
// the state lock.
Status<AppError> take_calibration_back(const AppState& state, const UnitRef& unit) {
  auto text = read_config_stepwise(state, unit);
  if (!text) return Err{std::move(text).error()};
  auto parsed = config::parse_lenient(*text);
  if (!parsed) return Err{AppError::config(std::move(parsed).error())};
  // Reading and parsing come first, so this hold covers only the check and the take. Both share
  // it, or the selection could move between them.
  auto inner = state.lock();
  if (!bound_client(*inner, unit)) return Err{AppError::not_connected()};
  inner->take_stored_calibration(std::move(parsed->config), std::move(parsed->notices));
  return Unit{};
}

// Stops the selected unit's calibration, saving its rows or not, and after a saving stop takes them back.
// `after_stop` runs under the state lock right after the stop, whatever the unit answered; its refusal is the
// answer.
template <typename AfterStop>
Result<std::uint8_t, AppError> stop_calibration(const AppState& state, bool save, AfterStop after_stop) {
  auto unit_op = state.lock_unit_op();
  std::optional<UnitRef> unit;
  std::uint8_t refused = 0;
  {
    auto inner = state.lock();
    // Remembered for the read-back, which runs after the state lock is let go. The client is used
    // below without its own check, so this relies on selected_unit answering nothing when there is
    // no client.
    unit = selected_unit(*inner);
    if (!unit) return Err{AppError::not_connected()};
    auto stopped = inner->client->cal_stop(save);
    if (Status<AppError> noted = after_stop(*inner); !noted) return Err{std::move(noted).error()};
    if (!stopped) return Err{AppError::device(std::move(stopped).error())};
    refused = *stopped;
  }
  // An error from here comes after the unit has already stopped, and the refused controls are then
  // not answered. Without saving, nothing is read back.
  if (save) {
    if (auto taken = take_calibration_back(state, *unit); !taken) return Err{std::move(taken).error()};
  }
  // One bit per control: 5 (binary 101) means controls 1 and 3 were refused, 0 that none was.
  return refused;
}

std::filesystem::path inspection_dir(const Inner& inner) {
  return inspect::inspect_dir_of(inner.inspection_dir, inner.data_dir);
}

}  // namespace

namespace commands {

// Takes the unit-operation lock first, which can refuse, and then the state lock. stop_calibration
// uses the same order; reversing it here could deadlock the two.
Result<Unit, AppError> calibration_start(const AppState& state, std::uint8_t target, std::uint8_t mask) {
  auto unit_op = lock_unit_op_unless_updating(state);
  if (!unit_op) return Err{std::move(unit_op).error()};
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  if (auto started = inner->client->cal_start_clearing(target, mask); !started)
    return Err{AppError::device(std::move(started).error())};
  return Unit{};
}

Result<CalibrationSnapshot, AppError> calibration_poll(const AppState& state) {
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  auto snapshot = inner->client->cal_poll();
  if (!snapshot) return Err{AppError::device(std::move(snapshot).error())};
  return std::move(snapshot).value();
}

Result<std::uint8_t, AppError> calibration_stop(const AppState& state, bool save) {
  return stop_calibration(state, save, [](Inner&) -> Status<AppError> { return Unit{}; });
}

// Version, capabilities and status must all be answered before the kept capabilities and the
// session change, so a failure there leaves an earlier inspection in place. A successful begin
// replaces it.
Result<InspectStart, AppError> inspect_begin(const AppState& state) {
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  Client& unit = *inner->client;
  InspectStart start;
  start.description = unit.device().description();
  auto version = unit.version();
  if (!version) return Err{AppError::device(std::move(version).error())};
  auto caps = unit.capabilities();
  if (!caps) return Err{AppError::device(std::move(caps).error())};
  auto status = unit.status();
  if (!status) return Err{AppError::device(std::move(status).error())};
  start.version = std::move(version).value();
  start.capabilities = *caps;
  start.status = *status;
  auto events = unit.set_control_events(true);
  // Not fatal: a failed exchange and an answer of false both end up as false, and the inspection
  // begins all the same.
  start.control_events = events && *events;

  inner->capabilities = *caps;
  std::optional<std::uint32_t> configured;
  if (inner->stored) configured = inner->stored->led.current_budget_ma;
  start.led_budget = inspect::begin_led_budget(configured, start.status);
  inner->inspection = inspect::Session::create(caps->adc_max, caps->oled_softkeys);
  start.limits = inner->inspection->limits;
  start.keys = inner->inspection->expected;

  const std::filesystem::path dir = inspection_dir(*inner);
  auto earlier = inspect::records_for(dir, start.version.serial);
  start.previous = earlier ? earlier->size() : 0;
  start.dir = dir.string();
  return start;
}

Result<inspect::KeyProgress, AppError> inspect_keys(const AppState& state) {
  auto inner = state.lock();
  // Waiting device events are taken in before the progress is read, so the answer includes them.
  inner->drain_device_events();
  if (!inner->inspection) return Err{AppError::no_inspection()};
  return inner->inspection->key_progress();
}

Result<Unit, AppError> inspect_controls_open(const AppState& state, std::uint8_t target, std::uint8_t mask) {
  auto unit_op = lock_unit_op_unless_updating(state);
  if (!unit_op) return Err{std::move(unit_op).error()};
  auto inner = state.lock();
  const std::uint8_t group = inspect::group_size(inner->capabilities, target);
  if (!inner->inspection) return Err{AppError::no_inspection()};
  // A step still open is stopped without saving and closed before the new start. If that start
  // then fails, the session is left with no open step rather than with the old one.
  if (inner->inspection->controls_open) {
    if (!inner->client) return Err{AppError::not_connected()};
    (void)inner->client->cal_stop(false);  // the new step starts over whatever the unit says
    inner->inspection->close_controls();
  }
  if (!inner->client) return Err{AppError::not_connected()};
  if (auto started = inner->client->cal_start_clearing(target, mask); !started)
    return Err{AppError::device(std::move(started).error())};
  inner->inspection->open_controls(target, mask, group);
  return Unit{};
}

Result<ControlsPoll, AppError> inspect_controls_poll(const AppState& state) {
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  auto snapshot = inner->client->cal_poll();
  if (!snapshot) return Err{AppError::device(std::move(snapshot).error())};
  if (!inner->inspection) return Err{AppError::no_inspection()};
  inspect::Session& session = *inner->inspection;
  // Noted first, so the travel and the controls below already count this snapshot. The snapshot
  // itself is moved out last, since its target is still read in between.
  session.note_snapshot(*snapshot);
  ControlsPoll poll;
  poll.travelled = session.target_travelled(snapshot->target);
  poll.controls = session.controls();
  poll.snapshot = std::move(snapshot).value();
  return poll;
}

Result<inspect::CalibrationMark, AppError> inspect_controls_mark(const AppState& state, std::uint8_t point) {
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  const std::uint8_t payload[] = {point};
  auto reply = inner->client->call(cmd::CAL_MARK, payload);
  if (!reply) return Err{AppError::device(std::move(reply).error())};
  auto mark = inspect::CalibrationMark::decode(point, reply->payload);
  if (!mark) return Err{AppError::device(std::move(mark).error())};
  // The unit has recorded the mark either way.
  if (!inner->inspection) return Err{AppError::no_inspection()};
  inspect::Session& session = *inner->inspection;
  // A mark made with no step open is filed under target 0; with a step open on target 1 it goes to
  // 1.
  session.note_mark(session.controls_open ? session.controls_target : 0, *mark);
  return std::move(mark).value();
}

Result<std::uint8_t, AppError> inspect_controls_close(const AppState& state, bool save) {
  return stop_calibration(state, save, [](Inner& inner) -> Status<AppError> {
    if (!inner.inspection) return Err{AppError::no_inspection()};
    inner.inspection->close_controls();
    return Unit{};
  });
}

Result<Unit, AppError> inspect_place(const AppState& state, std::uint8_t target, std::uint8_t index,
                                     std::uint16_t raw) {
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  if (!inner->client->device().inject_raw(target, index, raw))
    return Err{AppError::message("Controls can only be placed on a simulator; move the real ones.")};
  return Unit{};
}

// Version and status are asked again rather than taken from inspect_begin, so the record carries
// the unit's state at the time of saving. The session is not dropped here, so a further save
// appends another record.
Result<inspect::SavedRecord, AppError> inspect_save(const AppState& state, inspect::RecordDraft record) {
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  Client& unit = *inner->client;
  const DeviceDescription description = unit.device().description();
  auto version = unit.version();
  if (!version) return Err{AppError::device(std::move(version).error())};
  auto status = unit.status();
  if (!status) return Err{AppError::device(std::move(status).error())};
  if (!inner->inspection) return Err{AppError::no_inspection()};

  inspect::InspectionRecord built =
      inspect::build_record(record, *version, description, *status, *inner->inspection);
  // Without kept capabilities both counts are 0. The verdict is settled on them before the append,
  // so it is part of what gets written.
  const std::uint8_t faders = inner->capabilities ? inner->capabilities->faders : 0;
  const std::uint8_t pots = inner->capabilities ? inner->capabilities->pots : 0;
  built.settle_verdict(faders, pots);

  const std::filesystem::path dir = inspection_dir(*inner);
  auto saved = inspect::append_record(dir, built);
  if (!saved) return Err{AppError::io(IoAction::Write, dir, saved.error().value())};
  inner->grants.written.insert(dir / inspect::kSummaryFile);  // revealable, not writable
  return std::move(saved).value();
}

// The unit's answers are ignored, so a silent unit cannot keep the run open. Even with no client
// the host's side is cleared: its LED record, the OSC hold and the session.
Unit inspect_end(const AppState& state, bool save_calibration) {
  auto inner = state.lock();
  if (inner->client) {
    if (inner->inspection && inner->inspection->controls_open)
      (void)inner->client->cal_stop(save_calibration);
    (void)inner->client->release_leds();
    (void)inner->client->oled_release();
  }
  inner->leds.release();
  inner->osc_leds_held = false;
  inner->inspection.reset();
  return Unit{};
}

Result<std::vector<inspect::InspectionRecord>, AppError> inspect_history(const AppState& state,
                                                                         std::optional<std::string> serial) {
  auto inner = state.lock();
  const std::filesystem::path dir = inspection_dir(*inner);
  auto records = serial ? inspect::records_for(dir, *serial) : inspect::read_records(dir);
  if (!records) return Err{AppError::message(records.error().message())};
  // Turns the stored order round: records read as 1, 2, 3 are answered as 3, 2, 1.
  std::reverse(records->begin(), records->end());
  return std::move(records).value();
}

std::string inspect_dir_get(const AppState& state) {
  // The lock is a temporary that lives to the end of this statement, so the path is built and
  // turned into text while it is held.
  return inspection_dir(*state.lock()).string();
}

Result<inspect::AdcAnalysis, AppError> adc_capture(const AppState& state, std::uint16_t count) {
  Clock& clock = *state.clock;
  inspect::AdcCaptureStart start;
  std::optional<UnitRef> unit;
  {
    auto inner = state.lock();
    unit = selected_unit(*inner);
    if (!unit) return Err{AppError::not_connected()};
    auto started = inner->client->call(cmd::ADC_CAPTURE, inspect::adc_start_payload(count));
    if (!started) return Err{AppError::device(std::move(started).error())};
    auto decoded = inspect::AdcCaptureStart::decode(started->payload);
    if (!decoded) return Err{AppError::device(std::move(decoded).error())};
    start = *decoded;
  }
  const std::uint64_t deadline = clock.now_us() + kCaptureDeadlineUs;
  // Sized by the count in the unit's reply, not by the one asked for.
  inspect::CaptureRun run(start.count);
  std::uint16_t offset = 0;
  while (true) {
    std::uint64_t pause = kBetweenReadsUs;
    {
      auto inner = state.lock();
      // Looked up anew on each pass: while the lock was free the unit may have gone or another
      // been selected, and a kept pointer could dangle.
      Client* client = bound_client(*inner, *unit);
      if (!client) return Err{AppError::not_connected()};
      if (clock.now_us() >= deadline) {
        (void)client->call_within_raw(cmd::ADC_CAPTURE, inspect::adc_stop_payload(), false);
        return Err{AppError::device(DeviceError::timeout())};
      }
      // The raw call leaves the reply's status to this code, because out-of-range is expected here
      // and means a restart. Other statuses go through Client::check below.
      auto reply = client->call_within_raw(cmd::ADC_CAPTURE, inspect::adc_read_payload(offset), false);
      if (!reply) return Err{AppError::device(std::move(reply).error())};
      if (reply->status == static_cast<std::uint8_t>(ReplyStatus::OutOfRange)) {
        // The unit restarted its capture and has not come this far again.
        run.words.clear();
        // Reading begins again from the start: at offset 300, say, the words read so far are
        // dropped and the next read asks for offset 0 after 100 microseconds. The deadline is not
        // moved, so a unit that keeps restarting still ends in a timeout.
        offset = 0;
      } else {
        auto ok = Client::check(cmd::ADC_CAPTURE, std::move(reply).value());
        if (!ok) return Err{AppError::device(std::move(ok).error())};
        auto chunk = decode_adc_chunk(ok->payload);
        if (!chunk) return Err{AppError::device(std::move(chunk).error())};
        auto progress = run.absorb(*chunk);
        if (!progress) return Err{AppError::device(DeviceError::message(std::move(progress).error()))};
        if (progress->kind == inspect::CaptureProgress::Kind::Complete) break;
        // With nothing new the pause grows from 100 to 5000 microseconds, so an idle unit is asked
        // less often.
        if (progress->kind == inspect::CaptureProgress::Kind::Idle) pause = kIdleReadUs;
        offset = progress->next;
      }
    }
    // Outside the block that holds the lock; sleeping inside it would keep other threads out for
    // the whole pause.
    clock.sleep_us(pause);
  }
  return inspect::analyse(run.words, start.conv_ns, start.inputs, run.restarts);
}

}  // namespace commands
}  // namespace korven::app
