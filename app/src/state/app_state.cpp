/*
 * Keeps the shared state's log and OSC traffic in capped queues: adding drops the oldest line once
 * a queue is full, and taking hands over the contents and empties it. It also supplies default
 * capabilities and the app's starting state with its locks. The Inner methods here take no lock,
 * so the caller must hold the state lock.
 */
#include "state/app_state.hpp"

#include <cassert>

#include "link/system_clock.hpp"
#include "state/file_dialogs.hpp"
#include "util/text.hpp"

namespace korven::app {
namespace {

template <typename T>
void keep_newest(std::deque<std::string>& list, T&& lines, std::size_t cap) {
  for (auto& line : lines) {
    // Testing for equality is enough because lists grow one line at a time. The cap must be above
    // zero, or an empty list would be popped.
    if (list.size() == cap) list.pop_front();
    list.push_back(std::move(line));
    utf8_repair(list.back());  // OSC strings from anywhere reach the page as JSON
  }
}

}  // namespace

Capabilities default_capabilities() {
  Capabilities c;
  c.faders = 4;
  c.pots = 4;
  c.keys = 24;
  c.leds = 24;
  c.presets = 8;
  c.oled_width = 128;
  c.oled_height = 64;
  c.oled_softkeys = 2;
  c.adc_max = 4095;
  c.config_max_bytes = KP_CONFIG_MAX;
  c.flags = 0;
  c.fw_max_bytes = 0;
  return c;
}

void Inner::push_log(std::string line) {
  push_log(LogLine::plain(std::move(line)));
}

void Inner::push_log(LogLine line) {
  if (log.size() == kLogLines) log.pop_front();
  log.push_back(std::move(line));
}

void Inner::record_traffic(OscTraffic traffic) {
  keep_newest(traffic_accepted, traffic.accepted, kTrafficLines);
  keep_newest(traffic_rejected, traffic.rejected, kTrafficLines);
}

std::vector<std::string> Inner::take_log() {
  std::vector<std::string> out;
  out.reserve(log.size());
  for (const LogLine& line : log) out.push_back(line.str());
  log.clear();
  return out;
}

OscTraffic Inner::take_traffic() {
  OscTraffic out;
  out.accepted.assign(std::make_move_iterator(traffic_accepted.begin()),
                      std::make_move_iterator(traffic_accepted.end()));
  out.rejected.assign(std::make_move_iterator(traffic_rejected.begin()),
                      std::make_move_iterator(traffic_rejected.end()));
  // The strings were moved out, leaving unspecified values behind, so the lists must be cleared.
  traffic_accepted.clear();
  traffic_rejected.clear();
  return out;
}

// The shared_ptr to the backend has no owner, so dropping its last copy deletes nothing.
AppState AppState::make_default() {
  // hidapi's backend lives for the whole process; the state only borrows it.
  std::shared_ptr<HidBackend> hid(std::shared_ptr<HidBackend>(), &hidapi_backend());
  return AppState{std::make_shared<StateLock>(), std::make_shared<UnitOpLock>(), std::move(hid),
                  system_clock(), std::make_shared<files::NoDialogs>(), "/"};
}

UnitOpLock::Guard AppState::lock_unit_op() const {
  // Taking it while holding the state lock can deadlock against a long unit operation.
  assert(StateLock::held_by_this_thread() == 0 && "unit-operation lock taken while holding the state lock");
  // UnitOp holds no data an exception could leave half changed, so a poisoned lock is still
  // usable.
  return unit_op->lock_ignoring_poison();
}

}  // namespace korven::app
