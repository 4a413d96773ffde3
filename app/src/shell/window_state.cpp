/*
 * Keeps window geometry and flags in one JSON file, one entry per label. Reading checks each value
 * before use, and writing goes through the same `read_all` so that the other labels' entries
 * survive.
 */
#include "shell/window_state.hpp"

#include <nlohmann/json.hpp>

#include "files/text_file.hpp"

namespace korven::app {
namespace fs = std::filesystem;

namespace {

nlohmann::json read_all(const fs::path& file) {
  auto text = files::read_text(file);
  if (!text) return nlohmann::json::object();
  // Parsing with exceptions off yields a discarded value for bad text, which isn't an object and
  // so counts as an empty file.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  return doc.is_object() ? doc : nlohmann::json::object();
}

}  // namespace

std::optional<WindowState> read_window_state(const fs::path& file, std::string_view label) {
  nlohmann::json doc = read_all(file);
  auto it = doc.find(std::string(label));
  if (it == doc.end() || !it->is_object()) return std::nullopt;
  const nlohmann::json& entry = *it;
  auto number = [&](const char* key) -> std::optional<int> {
    auto v = entry.find(key);
    if (v == entry.end() || !v->is_number_integer()) return std::nullopt;
    auto n = v->get<std::int64_t>();
    // Checked as 64-bit before narrowing, so 5000000000 is rejected here and can't wrap into a
    // plausible `int`.
    if (n < -1'000'000 || n > 1'000'000) return std::nullopt;
    return static_cast<int>(n);
  };
  auto flag = [&](const char* key, bool fallback) {
    auto v = entry.find(key);
    return v != entry.end() && v->is_boolean() ? v->get<bool>() : fallback;
  };
  WindowState s;
  auto w = number("width");
  auto h = number("height");
  // A size is required and must be positive; without one the whole entry is ignored, whereas a bad
  // flag just falls back to its default.
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  s.width = *w;
  s.height = *h;
  s.x = number("x");
  s.y = number("y");
  // A position counts only as a pair: with x = 40 and no y, both are dropped.
  if (!s.x || !s.y) s.x = s.y = std::nullopt;
  s.maximized = flag("maximized", false);
  s.visible = flag("visible", true);
  s.decorated = flag("decorated", true);
  s.fullscreen = flag("fullscreen", false);
  return s;
}

bool write_window_state(const fs::path& file, std::string_view label, const WindowState& state) {
  nlohmann::json doc = read_all(file);
  nlohmann::json entry = {{"width", state.width},         {"height", state.height},
                          {"maximized", state.maximized}, {"visible", state.visible},
                          {"decorated", state.decorated}, {"fullscreen", state.fullscreen}};
  // The label's entry is replaced whole, so leaving out an unknown position also removes one
  // stored earlier.
  if (state.x && state.y) {
    entry["x"] = *state.x;
    entry["y"] = *state.y;
  }
  doc[std::string(label)] = std::move(entry);
  return bool(files::write_text(file, doc.dump(2) + "\n"));
}

}  // namespace korven::app
