// The one registration table of the page's commands. A command's body lives with its concern (units/,
// config/, files/, live/, firmware/, testbench/, shell/); its line here gives its name, its mode and the keys
// of its data parameters in order, and stays the same when the body is built.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "config/draft_commands.hpp"
#include "config/edit_pending.hpp"
#include "config/preview_commands.hpp"
#include "config/write_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "files/grant_commands.hpp"
#include "files/library_commands.hpp"
#include "files/preset_file_commands.hpp"
#include "firmware/firmware_commands.hpp"
#include "testbench/bench_commands.hpp"
#include "live/mapping_commands.hpp"
#include "live/midi_commands.hpp"
#include "live/osc_commands.hpp"
#include "shell/shell_commands.hpp"
#include "units/control_commands.hpp"
#include "units/hid_list.hpp"
#include "units/page_poll.hpp"
#include "units/session_commands.hpp"

namespace korven::app {
namespace {

// Grouped by family, as the folders are; the lookup goes through kByName.
constexpr CommandEntry kCommands[] = {
    // units: sessions, the page's polls, unit control
    unit_command<&commands::connect>("connect", "target"),
    unit_command<&commands::disconnect>("disconnect", "id"),
    sync_command<&commands::devices_list>("devices_list"),
    sync_command<&commands::device_watch>("device_watch"),
    sync_command<&commands::device_rename>("device_rename", "serial", "name"),
    sync_command<&commands::device_rescan>("device_rescan"),
    unit_command<&commands::device_select>("device_select", "id"),
    async_command<&commands::device_status>("device_status"),
    async_command<&commands::connection_get>("connection_get"),
    sync_command<&commands::device_unplugged>("device_unplugged", "id"),
    async_command<&commands::hid_list>("hid_list"),
    sync_command<&commands::poll_events>("poll_events"),
    sync_command<&commands::device_display>("device_display"),
    unit_command<&commands::reboot>("reboot", "bootsel"),
    sync_command<&commands::led_set>("led_set", "leds"),
    sync_command<&commands::oled_text>("oled_text", "line", "col", "flags", "text"),
    sync_command<&commands::led_release>("led_release"),
    sync_command<&commands::oled_bitmap>("oled_bitmap", "frame"),
    sync_command<&commands::oled_softkey>("oled_softkey", "index", "text"),
    sync_command<&commands::oled_release>("oled_release"),
    sync_command<&commands::led_budget_get>("led_budget_get"),
    sync_command<&commands::simulate_control>("simulate_control", "kind", "index", "value"),
    // config: drafts, edits, writes, previews
    sync_command<&commands::config_get>("config_get"),
    sync_command<&commands::config_set>("config_set", "config"),
    unit_command<&commands::config_reload>("config_reload"),
    sync_command<&commands::config_set_toml>("config_set_toml", "toml"),
    unit_command<&commands::config_follow_stored>("config_follow_stored"),
    sync_command<&commands::config_factory_default>("config_factory_default"),
    sync_command<&commands::edit_pending>("edit_pending", "pending"),
    unit_command<&commands::commit_all>("commit_all"),
    unit_command<&commands::config_commit>("config_commit"),
    unit_command<&commands::config_read_slot>("config_read_slot", "n"),
    unit_command<&commands::config_commit_slot>("config_commit_slot", "n"),
    unit_command<&commands::preview_push>("preview_push", "preset"),
    unit_command<&commands::preview_stop>("preview_stop"),
    // files: grants and dialogs, preset and configuration files, the preset library
    sync_command<&commands::reveal_path>("reveal_path", "path"),
    sync_command<&commands::user_data_get>("user_data_get", "key"),
    sync_command<&commands::user_data_set>("user_data_set", "key", "value"),
    sync_command<&commands::text_file_read>("text_file_read", "path"),
    async_command<&commands::file_pick_open>("file_pick_open", "title"),
    async_command<&commands::file_pick_save>("file_pick_save", "title", "name"),
    sync_command<&commands::text_file_write>("text_file_write", "path", "text"),
    sync_command<&commands::preset_save_text>("preset_save_text", "n", "withOsc"),
    sync_command<&commands::preset_save_file>("preset_save_file", "n", "path", "withOsc"),
    sync_command<&commands::preset_load_file>("preset_load_file", "n", "path"),
    sync_command<&commands::preset_load_text>("preset_load_text", "n", "text", "name"),
    sync_command<&commands::preset_apply_all>("preset_apply_all", "n"),
    sync_command<&commands::config_save_file>("config_save_file", "path"),
    sync_command<&commands::config_load_file>("config_load_file", "path"),
    sync_command<&commands::config_load_text>("config_load_text", "toml"),
    sync_command<&commands::presets_save_file>("presets_save_file", "path", "withDevice", "withOsc"),
    sync_command<&commands::presets_load_file>("presets_load_file", "path"),
    sync_command<&commands::preset_library_list>("preset_library_list"),
    sync_command<&commands::preset_library_load>("preset_library_load", "n", "id"),
    // live: OSC, the mapping document, MIDI
    sync_command<&commands::osc_poll>("osc_poll"),
    sync_command<&commands::osc_state>("osc_state"),
    sync_command<&commands::osc_stats>("osc_stats"),
    sync_command<&commands::bridge_log>("bridge_log"),
    sync_command<&commands::osc_test_target>("osc_test_target", "name"),
    sync_command<&commands::osc_stats_reset>("osc_stats_reset"),
    sync_command<&commands::osc_listen_addresses>("osc_listen_addresses"),
    sync_command<&commands::mapping_get>("mapping_get"),
    sync_command<&commands::mapping_set>("mapping_set", "mapping"),
    sync_command<&commands::mapping_set_toml>("mapping_set_toml", "toml"),
    sync_command<&commands::mapping_load_file>("mapping_load_file", "path"),
    sync_command<&commands::mapping_save_file>("mapping_save_file", "path"),
    sync_command<&commands::midi_poll>("midi_poll"),
    async_command<&commands::midi_open>("midi_open", "port"),
    async_command<&commands::midi_send>("midi_send", "port", "bytes"),
    sync_command<&commands::midi_close>("midi_close", "port"),
    async_command<&commands::midi_ports>("midi_ports"),
    sync_command<&commands::midi_opened>("midi_opened"),
    sync_command<&commands::midi_out_state>("midi_out_state"),
    async_command<&commands::midi_out_ports>("midi_out_ports"),
    sync_command<&commands::midi_out_select>("midi_out_select", "port"),
    // firmware: update jobs
    sync_command<&commands::firmware_start>("firmware_start", "path", "method"),
    sync_command<&commands::firmware_status>("firmware_status"),
    sync_command<&commands::firmware_start_image>("firmware_start_image", "name", "image", "method"),
    // testbench: calibration, ADC capture, inspection
    sync_command<&commands::inspect_end>("inspect_end", "saveCalibration"),
    unit_command<&commands::adc_capture>("adc_capture", "count"),
    sync_command<&commands::inspect_keys>("inspect_keys"),
    sync_command<&commands::inspect_save>("inspect_save", "record"),
    sync_command<&commands::inspect_begin>("inspect_begin"),
    sync_command<&commands::inspect_place>("inspect_place", "target", "index", "raw"),
    sync_command<&commands::inspect_dir_get>("inspect_dir_get"),
    sync_command<&commands::inspect_history>("inspect_history", "serial"),
    sync_command<&commands::calibration_poll>("calibration_poll"),
    unit_command<&commands::calibration_stop>("calibration_stop", "save"),
    unit_command<&commands::calibration_start>("calibration_start", "target", "mask"),
    sync_command<&commands::inspect_controls_poll>("inspect_controls_poll"),
    sync_command<&commands::inspect_controls_mark>("inspect_controls_mark", "point"),
    unit_command<&commands::inspect_controls_open>("inspect_controls_open", "target", "mask"),
    unit_command<&commands::inspect_controls_close>("inspect_controls_close", "save"),
    // shell: web pages and the guarded quit
    sync_command<&commands::open_manual>("open_manual"),
    sync_command<&commands::open_product>("open_product"),
    sync_command<&commands::open_download>("open_download"),
    sync_command<&commands::quit_confirmed>("quit_confirmed"),
    sync_command<&commands::quit_cancelled>("quit_cancelled"),
    sync_command<&commands::open_community>("open_community"),
};

// Used at compile time for the totals below, so it has to stay constexpr. Unit commands are
// counted under Mode::Async, the mode unit_command gives them.
constexpr std::size_t count_mode(Mode mode) {
  std::size_t n = 0;
  for (const auto& c : kCommands) n += c.mode == mode;
  return n;
}

// Adding or removing a command means changing this total and one of the two below. A line lost by
// accident then stops the build instead of becoming a command that is not found at run time.
static_assert(std::size(kCommands) == 99);
// Turning one sync_command into an async_command keeps the 99 but makes the split 72 and 27, so
// this fails. The 26 are 17 unit commands and 9 plain asynchronous ones; a swap between those two
// kinds leaves both figures unchanged.
static_assert(count_mode(Mode::Sync) == 73 && count_mode(Mode::Async) == 26);

// Dispatcher::run tests the mode before it looks at unit, so a Sync entry with unit set would run
// at once on the calling thread and not join the single-worker unit queue. unit_command cannot
// build such an entry, but command_entry takes the two values separately.
constexpr bool unit_commands_are_async() {
  for (const auto& c : kCommands)
    if (c.unit && c.mode != Mode::Async) return false;
  return true;
}
static_assert(unit_commands_are_async());

// The table's positions in name order, for a binary search.
constexpr auto kByName = [] {
  std::array<std::uint8_t, std::size(kCommands)> order{};
  // A position is kept in one byte, which serves a table of up to 256 commands. Index 256 would be
  // cast to 0, list the first command twice and make names_unique fail.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint8_t>(i);
  // Only positions move; kCommands keeps its family order. adc_capture stands at position 79 and
  // bridge_log at 57, so the result begins 79, 57. Names compare byte by byte, with an underscore
  // before lower-case letters, so preset_save_text precedes presets_load_file. find_command must
  // compare in the same way, or its search could miss names that are present.
  std::sort(order.begin(), order.end(), [](std::uint8_t a, std::uint8_t b) { return kCommands[a].name < kCommands[b].name; });
  return order;
}();

// With two entries of one name, find_command would return the first in this order and the other
// could not be reached by name.
constexpr bool names_unique() {
  // Sorting puts equal names side by side, so comparing neighbours is enough to find a repeat.
  // Starting at 1 keeps i - 1 in range.
  for (std::size_t i = 1; i < kByName.size(); ++i)
    if (kCommands[kByName[i - 1]].name == kCommands[kByName[i]].name) return false;
  return true;
}
static_assert(names_unique());

}  // namespace

// Entries come in the order written above, not in name order. The span points at kCommands, which
// has static storage, so it stays valid for the whole run.
std::span<const CommandEntry> command_table() {
  return kCommands;
}

// Gives null for an unregistered name, which dispatch_command turns into false. Matching is exact,
// case included. A found pointer leads into kCommands itself; Dispatcher::run relies on that
// lifetime, because its queued task keeps a reference to the entry and uses it later on a worker.
const CommandEntry* find_command(std::string_view name) {
  // The list holds positions while the key is text, so the comparison takes the element first and
  // the name second, as lower_bound passes them. Searching 99 positions takes about seven
  // comparisons.
  auto at = std::lower_bound(kByName.begin(), kByName.end(), name,
                             [](std::uint8_t i, std::string_view n) { return kCommands[i].name < n; });
  // lower_bound gives the first name not less than the one asked for, which need not be equal.
  // calibration_run lands on calibration_start and is refused by the name check; zoom reaches the
  // end, which is tested first because there is no position there to read.
  if (at == kByName.end() || kCommands[*at].name != name) return nullptr;
  return &kCommands[*at];
}

}  // namespace korven::app
