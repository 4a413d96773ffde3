#include "shell/window_state.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace korven::app {
namespace fs = std::filesystem;

namespace {

nlohmann::json read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto doc = nlohmann::json::parse(text.str(), nullptr, false);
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
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  s.width = *w;
  s.height = *h;
  s.x = number("x");
  s.y = number("y");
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
  if (state.x && state.y) {
    entry["x"] = *state.x;
    entry["y"] = *state.y;
  }
  doc[std::string(label)] = std::move(entry);
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  fs::path partial = file;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << doc.dump(2) << '\n';
    if (!out.flush()) {
      fs::remove(partial, ec);
      return false;
    }
  }
  fs::rename(partial, file, ec);
  if (!ec) return true;
  fs::remove(partial, ec);
  return false;
}

}  // namespace korven::app
