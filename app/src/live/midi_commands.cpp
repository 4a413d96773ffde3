/*
 * Opens, polls and closes MIDI monitors, selects the output for the pump and sends single
 * messages. Monitors live in inner->monitors in opening order, and the port label is their key,
 * with at most one added per label by midi_open. Slow work such as connecting, closing a monitor
 * or asking the MIDI service is kept outside the state lock, which shapes the order of
 * declarations and checks below. The port lists and midi_send use no app state at all.
 */
#include "live/midi_commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "live/midi_pump.hpp"
#include "midi/channel_message.hpp"
#include "midi/midi_ports.hpp"

namespace korven::app::commands {
namespace {

// The simulator program is where virtual units' MIDI comes from: KORVEN_SIM when it names a file, else
// korven-sim beside the app.
bool simulator_present() {
  std::error_code ec;
  // A variable that is unset, empty or names no regular file falls through to the program beside
  // the app; the error_code overloads keep file system errors from throwing.
  if (const char* env = std::getenv("KORVEN_SIM"); env && *env && std::filesystem::is_regular_file(env, ec))
    return true;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  return std::filesystem::is_regular_file(exe.parent_path() / "korven-sim", ec);
}

bool has_monitor(const Inner& inner, const std::string& port) {
  return std::any_of(inner.monitors.begin(), inner.monitors.end(),
                     [&](const midi::MidiMonitor& m) { return m.name() == port; });
}

}  // namespace

std::vector<midi::MidiEvent> midi_poll(const AppState& state) {
  std::vector<midi::MidiEvent> events;
  {
    auto inner = state.lock();
    for (midi::MidiMonitor& monitor : inner->monitors) {
      auto more = monitor.drain();
      events.insert(events.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
  }
  // Each monitor's events are appended as one block, so times 10, 30 from the first and 10, 20
  // from the second become 10, 10, 20, 30, with the first monitor's 10 leading.
  std::stable_sort(events.begin(), events.end(), [](const midi::MidiEvent& a, const midi::MidiEvent& b) {
    return a.timestamp_ms < b.timestamp_ms;
  });
  return events;
}

Unit midi_close(const AppState& state, std::optional<std::string> port) {
  // Locals are destroyed in reverse order, so this has to be declared before the lock to outlive
  // it.
  std::vector<midi::MidiMonitor> closing;  // closed after the lock is released
  auto inner = state.lock();
  auto& monitors = inner->monitors;
  // Without a port the predicate is false throughout and every monitor moves to closing. With
  // monitors A, B, C and port B, A and C stay in that order, which midi_opened relies on.
  auto keep = std::stable_partition(monitors.begin(), monitors.end(),
                                    [&](const midi::MidiMonitor& m) { return port && m.name() != *port; });
  closing.insert(closing.end(), std::make_move_iterator(keep), std::make_move_iterator(monitors.end()));
  monitors.erase(keep, monitors.end());
  return Unit{};
}

MidiOutState midi_out_state(const AppState& state) {
  // Asking the service may open a client; not under the lock.
  const bool virtual_supported = midi::backend().virtual_supported();
  const bool plays_midi = simulator_present();
  auto inner = state.lock();
  MidiOutState out;
  out.choice = inner->midi_out_choice;
  if (inner->midi_out) out.open = inner->midi_out->name();
  out.virtual_supported = virtual_supported;
  out.plays_midi = plays_midi;
  return out;
}

std::string midi_out_select(const AppState& state, std::string port) {
  auto inner = state.lock();
  inner->midi_out_choice = std::move(port);
  // The old output is let go and its failure flag cleared before ensure_midi_out runs, so the new
  // choice starts afresh.
  inner->midi_out.reset();
  inner->midi_out_failed = false;
  pump::ensure_midi_out(*inner);
  return inner->midi_out ? inner->midi_out->name() : std::string();
}

std::vector<std::string> midi_opened(const AppState& state) {
  auto inner = state.lock();
  std::vector<std::string> names;
  for (const midi::MidiMonitor& m : inner->monitors) names.push_back(m.name());
  return names;
}

Result<std::vector<std::string>, AppError> midi_ports() {
  auto labels = midi::input_ports();
  if (!labels) return Err{AppError::midi(std::move(labels).error())};
  return std::move(labels).value();
}

Result<std::vector<std::string>, AppError> midi_out_ports() {
  auto labels = midi::output_ports();
  if (!labels) return Err{AppError::midi(std::move(labels).error())};
  return std::move(labels).value();
}

Result<Unit, AppError> midi_open(const AppState& state, std::string port) {
  // This lock ends with the condition, leaving the connection below to run without it.
  if (has_monitor(*state.lock(), port)) return Unit{};
  auto opened = midi::MidiMonitor::open(port);
  if (!opened) return Err{AppError::midi(std::move(opened).error())};
  std::optional<midi::MidiMonitor> duplicate;  // closed after the lock is released
  auto inner = state.lock();
  // Another call may have added the same label while this one was connecting, so the check is
  // repeated under the lock and the later connection is dropped.
  if (has_monitor(*inner, port)) {
    duplicate.emplace(std::move(opened).value());
  } else {
    inner->monitors.push_back(std::move(opened).value());
  }
  return Unit{};
}

Result<Unit, AppError> midi_send(std::string port, Bytes bytes) {
  // Checked before the port is opened, so refused bytes cause no connection.
  if (auto checked = midi::check_channel_message(bytes); !checked)
    return Err{AppError::midi(midi::MidiError::message(std::move(checked).error()))};
  auto out = midi::MidiOut::open(port);
  if (!out) return Err{AppError::midi(std::move(out).error())};
  if (auto sent = out->send_message(bytes); !sent) return Err{AppError::midi(std::move(sent).error())};
  return Unit{};
}

}  // namespace korven::app::commands
