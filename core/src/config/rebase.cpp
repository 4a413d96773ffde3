/*
 * Reconciles an edited draft with a stored configuration that may have changed since. Rebasing
 * turns three configurations into JSON, merges them value by value and reads the result back into
 * the model. The other two functions work on the structs directly and leave merging aside.
 */
#include "config/rebase.hpp"

#include <set>
#include <string>

#include "config/config_toml.hpp"
#include "encoding/json.hpp"

namespace korven::config {

using nlohmann::json;

// A side equal to base has no edit, so the other side is taken. Base 1, updated 2, draft 1 gives
// 2; with draft 3 it gives 3.
json merge(const json& base, const json& updated, const json& draft) {
  if (draft == base) return updated;
  if (updated == base) return draft;
  if (updated == draft) return draft;
  // Entries are matched by position, so differing lengths keep the draft's whole array.
  if (base.is_array() && updated.is_array() && draft.is_array() && base.size() == updated.size() &&
      base.size() == draft.size()) {
    json out = json::array();
    for (std::size_t i = 0; i < base.size(); ++i) out.push_back(merge(base[i], updated[i], draft[i]));
    return out;
  }
  if (base.is_object() && updated.is_object() && draft.is_object()) {
    // Static, because member() returns a reference to it for an absent name.
    static const json kNull;
    auto member = [](const json& object, const std::string& name) -> const json& {
      auto it = object.find(name);
      return it == object.end() ? kNull : *it;
    };
    json out = json::object();
    std::set<std::string> seen;
    for (const json* side : {&base, &updated, &draft}) {
      for (auto it = side->begin(); it != side->end(); ++it) {
        if (!seen.insert(it.key()).second) continue;
        json merged = merge(member(base, it.key()), member(updated, it.key()), member(draft, it.key()));
        if (!merged.is_null()) out[it.key()] = std::move(merged);
      }
    }
    return out;
  }
  return draft;
}

Config rebase(const Config& base, const Config& updated, const Config& draft) {
  const json merged =
      merge(encoding::to_json_value(base), encoding::to_json_value(updated), encoding::to_json_value(draft));
  auto read = encoding::read_json<Config>(merged);
  return read.ok() ? std::move(read).value() : draft;
}

void follow_playing_preset(Config& stored, Config& draft, std::uint8_t playing) {
  if (playing < 1 || playing > 8) return;
  // Compare before stored is overwritten below, or the user's own choice could not be told apart.
  if (draft.device.active_preset == stored.device.active_preset) draft.device.active_preset = playing;
  stored.device.active_preset = playing;
}

Config preview_of(const Config& stored, const Config& draft, std::uint8_t number) {
  Config out = draft;
  const std::size_t shown = number == 0 ? 0 : number - 1;
  for (std::size_t i = 0; i < out.preset.size() && i < stored.preset.size(); ++i) {
    if (i != shown) out.preset[i] = stored.preset[i];
  }
  out.usb = stored.usb;
  out.calibration = stored.calibration;
  out.device.active_preset = stored.device.active_preset;
  return out;
}

}  // namespace korven::config
