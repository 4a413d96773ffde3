#pragma once
// The editing state the desktop app keeps per unit, held by the web core for every unit the page has
// open: the stored document, the draft with its reading notices, the unit's limits and what it plays.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "config/device_limits.hpp"
#include "config/report.hpp"
#include "encoding/node.hpp"
#include "util/result.hpp"

namespace korven::web {

inline constexpr std::string_view kNotConnected = "Not connected to a device";

struct UnitEntry {
  std::optional<config::Config> stored;
  std::optional<config::Config> draft;
  std::vector<config::Issue> notices;
  config::DeviceLimits limits;
  std::uint32_t capacity = 0;  // config_max_bytes; 0: not reported, no size rule
  std::optional<std::uint8_t> playing;
  std::optional<config::Config> writing;  // the copy the last commit_text handed out
};

// Entries in the order the page first gave them.
class Units {
 public:
  UnitEntry* find(std::string_view id);
  UnitEntry& put(std::string id, UnitEntry entry);
  bool erase(std::string_view id);
  bool rename(std::string_view from, std::string to);
  // Takes the entry out.
  std::optional<UnitEntry> take(std::string_view id);

  const std::optional<std::string>& selected_id() const { return selected_; }
  void select(std::optional<std::string> id) { selected_ = std::move(id); }
  UnitEntry* selected();

  const std::vector<std::pair<std::string, UnitEntry>>& all() const { return entries_; }
  std::vector<std::pair<std::string, UnitEntry>>& all() { return entries_; }

 private:
  std::vector<std::pair<std::string, UnitEntry>> entries_;
  std::optional<std::string> selected_;
};

// The page's Draft record of an entry: config, toml, report, dirty, changed_presets, changed_global, osc.
Result<encoding::Node, std::string> draft_of(const UnitEntry& e);

struct Changes {
  bool dirty = true;
  std::vector<std::uint8_t> presets;
  bool global = true;
};
Changes changes_of(const UnitEntry& e);

// The OSC state a page without the desktop app shows: nothing runs.
encoding::Node idle_osc_state();

// The presets of a document, or the factory default's eight when it has none.
std::vector<config::Preset> eight_presets(const config::Config& c);

// Preset number (0 counts as 1, above 8 as 8) to its position.
std::size_t slot_position(std::uint8_t n);

// A document just read from the unit becomes its stored copy; edits are carried over onto it.
// Answers the stored copy before.
std::optional<config::Config> take_stored(UnitEntry& e, config::Config read,
                                          std::vector<config::Issue> notices);

// The text to write, checked against the unit's limits and capacity.
Result<std::string, std::string> text_to_write(const UnitEntry& e, const config::Config& document);

}  // namespace korven::web
