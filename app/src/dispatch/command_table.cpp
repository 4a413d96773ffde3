// The one registration table of the page's commands. A command's body lives with its concern (units/,
// config/, files/, live/, firmware/, inspect/, shell/); its line here gives its name, its mode and the keys
// of its data parameters in order, and stays the same when the body is built.
#include <algorithm>
#include <array>
#include <cstring>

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

constexpr std::size_t kShortest = 6;
constexpr std::size_t kLongest = 22;

// Shortest names first; within one length the order does not matter.
constexpr CommandEntry kCommands[] = {
    // 6
    async_command<&commands::reboot>("reboot", "bootsel"),
    // 7
    async_command<&commands::connect>("connect", "target"),
    sync_command<&commands::led_set>("led_set", "leds"),
    // 8
    async_command<&commands::hid_list>("hid_list"),
    sync_command<&commands::osc_poll>("osc_poll"),
    // 9
    sync_command<&commands::oled_text>("oled_text", "line", "col", "flags", "text"),
    sync_command<&commands::osc_state>("osc_state"),
    sync_command<&commands::osc_stats>("osc_stats"),
    sync_command<&commands::midi_poll>("midi_poll"),
    async_command<&commands::midi_open>("midi_open", "port"),
    async_command<&commands::midi_send>("midi_send", "port", "bytes"),
    // 10
    async_command<&commands::disconnect>("disconnect", "id"),
    sync_command<&commands::config_get>("config_get"),
    sync_command<&commands::config_set>("config_set", "config"),
    async_command<&commands::commit_all>("commit_all"),
    sync_command<&commands::bridge_log>("bridge_log"),
    sync_command<&commands::midi_close>("midi_close", "port"),
    async_command<&commands::midi_ports>("midi_ports"),
    // 11
    sync_command<&commands::poll_events>("poll_events"),
    sync_command<&commands::led_release>("led_release"),
    sync_command<&commands::oled_bitmap>("oled_bitmap", "frame"),
    sync_command<&commands::open_manual>("open_manual"),
    sync_command<&commands::reveal_path>("reveal_path", "path"),
    sync_command<&commands::mapping_get>("mapping_get"),
    sync_command<&commands::mapping_set>("mapping_set", "mapping"),
    sync_command<&commands::midi_opened>("midi_opened"),
    sync_command<&commands::inspect_end>("inspect_end", "saveCalibration"),
    async_command<&commands::adc_capture>("adc_capture", "count"),
    // 12
    sync_command<&commands::devices_list>("devices_list"),
    sync_command<&commands::device_watch>("device_watch"),
    sync_command<&commands::oled_softkey>("oled_softkey", "index", "text"),
    sync_command<&commands::oled_release>("oled_release"),
    sync_command<&commands::open_product>("open_product"),
    sync_command<&commands::edit_pending>("edit_pending", "pending"),
    async_command<&commands::preview_push>("preview_push", "preset"),
    async_command<&commands::preview_stop>("preview_stop"),
    sync_command<&commands::inspect_keys>("inspect_keys"),
    sync_command<&commands::inspect_save>("inspect_save", "record"),
    // 13
    sync_command<&commands::device_rename>("device_rename", "serial", "name"),
    sync_command<&commands::device_rescan>("device_rescan"),
    async_command<&commands::device_select>("device_select", "id"),
    async_command<&commands::device_status>("device_status"),
    sync_command<&commands::open_download>("open_download"),
    async_command<&commands::config_reload>("config_reload"),
    async_command<&commands::config_commit>("config_commit"),
    sync_command<&commands::user_data_get>("user_data_get", "key"),
    sync_command<&commands::user_data_set>("user_data_set", "key", "value"),
    sync_command<&commands::inspect_begin>("inspect_begin"),
    sync_command<&commands::inspect_place>("inspect_place", "target", "index", "raw"),
    // 14
    sync_command<&commands::device_display>("device_display"),
    async_command<&commands::connection_get>("connection_get"),
    sync_command<&commands::led_budget_get>("led_budget_get"),
    sync_command<&commands::quit_confirmed>("quit_confirmed"),
    sync_command<&commands::quit_cancelled>("quit_cancelled"),
    sync_command<&commands::open_community>("open_community"),
    sync_command<&commands::firmware_start>("firmware_start", "path", "method"),
    sync_command<&commands::text_file_read>("text_file_read", "path"),
    async_command<&commands::file_pick_open>("file_pick_open", "title"),
    async_command<&commands::file_pick_save>("file_pick_save", "title", "name"),
    sync_command<&commands::midi_out_state>("midi_out_state"),
    async_command<&commands::midi_out_ports>("midi_out_ports"),
    // 15
    sync_command<&commands::firmware_status>("firmware_status"),
    sync_command<&commands::config_set_toml>("config_set_toml", "toml"),
    sync_command<&commands::text_file_write>("text_file_write", "path", "text"),
    sync_command<&commands::osc_test_target>("osc_test_target", "name"),
    sync_command<&commands::osc_stats_reset>("osc_stats_reset"),
    sync_command<&commands::midi_out_select>("midi_out_select", "port"),
    sync_command<&commands::inspect_dir_get>("inspect_dir_get"),
    sync_command<&commands::inspect_history>("inspect_history", "serial"),
    // 16
    sync_command<&commands::device_unplugged>("device_unplugged", "id"),
    sync_command<&commands::simulate_control>("simulate_control", "kind", "index", "value"),
    async_command<&commands::config_read_slot>("config_read_slot", "n"),
    sync_command<&commands::preset_save_text>("preset_save_text", "n", "withOsc"),
    sync_command<&commands::preset_save_file>("preset_save_file", "n", "path", "withOsc"),
    sync_command<&commands::preset_load_file>("preset_load_file", "n", "path"),
    sync_command<&commands::preset_load_text>("preset_load_text", "n", "text", "name"),
    sync_command<&commands::preset_apply_all>("preset_apply_all", "n"),
    sync_command<&commands::config_save_file>("config_save_file", "path"),
    sync_command<&commands::config_load_file>("config_load_file", "path"),
    sync_command<&commands::config_load_text>("config_load_text", "toml"),
    sync_command<&commands::mapping_set_toml>("mapping_set_toml", "toml"),
    sync_command<&commands::calibration_poll>("calibration_poll"),
    async_command<&commands::calibration_stop>("calibration_stop", "save"),
    // 17
    sync_command<&commands::presets_save_file>("presets_save_file", "path", "withDevice", "withOsc"),
    sync_command<&commands::presets_load_file>("presets_load_file", "path"),
    sync_command<&commands::mapping_load_file>("mapping_load_file", "path"),
    sync_command<&commands::mapping_save_file>("mapping_save_file", "path"),
    async_command<&commands::calibration_start>("calibration_start", "target", "mask"),
    // 18
    async_command<&commands::config_commit_slot>("config_commit_slot", "n"),
    // 19
    sync_command<&commands::preset_library_list>("preset_library_list"),
    sync_command<&commands::preset_library_load>("preset_library_load", "n", "id"),
    // 20
    sync_command<&commands::firmware_start_image>("firmware_start_image", "name", "image", "method"),
    async_command<&commands::config_follow_stored>("config_follow_stored"),
    sync_command<&commands::osc_listen_addresses>("osc_listen_addresses"),
    // 21
    sync_command<&commands::inspect_controls_poll>("inspect_controls_poll"),
    sync_command<&commands::inspect_controls_mark>("inspect_controls_mark", "point"),
    async_command<&commands::inspect_controls_open>("inspect_controls_open", "target", "mask"),
    // 22
    sync_command<&commands::config_factory_default>("config_factory_default"),
    async_command<&commands::inspect_controls_close>("inspect_controls_close", "save"),
};

constexpr std::size_t count_mode(Mode mode) {
  std::size_t n = 0;
  for (const auto& c : kCommands) n += c.mode == mode;
  return n;
}

constexpr bool sorted_by_length() {
  for (std::size_t i = 1; i < std::size(kCommands); ++i)
    if (kCommands[i - 1].name.size() > kCommands[i].name.size()) return false;
  return true;
}

constexpr bool names_unique() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i)
    for (std::size_t j = i + 1; j < std::size(kCommands); ++j)
      if (kCommands[i].name == kCommands[j].name) return false;
  return true;
}

static_assert(std::size(kCommands) == 99);
static_assert(count_mode(Mode::Sync) == 73 && count_mode(Mode::Async) == 26);
static_assert(sorted_by_length() && names_unique());
static_assert(kCommands[0].name.size() == kShortest && kCommands[98].name.size() == kLongest);

// Where the names of each length begin: names of length L are [kStart[L], kStart[L + 1]).
constexpr auto kStart = [] {
  std::array<std::size_t, kLongest + 2> start{};
  std::size_t i = 0;
  for (std::size_t len = 0; len <= kLongest + 1; ++len) {
    while (i < std::size(kCommands) && kCommands[i].name.size() < len) ++i;
    start[len] = i;
  }
  return start;
}();

}  // namespace

std::span<const CommandEntry> command_table() {
  return kCommands;
}

const CommandEntry* find_command(std::string_view name) {
  const std::size_t len = name.size();
  if (len < kShortest || len > kLongest) return nullptr;
  for (std::size_t i = kStart[len]; i < kStart[len + 1]; ++i)
    if (std::memcmp(kCommands[i].name.data(), name.data(), len) == 0) return &kCommands[i];
  return nullptr;
}

}  // namespace korven::app
