#pragma once
// What tests that call the whole command table share: a handle for commands that take the app, a value
// for every argument key the table uses, and a PATH that reaches no real browser.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "config/config_json.hpp"
#include "config/factory_default.hpp"
#include "osc/document.hpp"
#include "shell/app_handle.hpp"

namespace korven::apptest {

// The application handle a shell would give; commands that take it get this one.
class QuietApp : public app::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void send_channel(std::uint64_t, std::string) override {}
  void quit() override {}
};

// A valid value for every argument key the table uses.
inline nlohmann::json sample_args() {
  nlohmann::json args = {{"serial", "K1"},
                         {"name", "x"},
                         {"id", "sim:1"},
                         {"target", 0},
                         {"leds", nlohmann::json::array()},
                         {"line", 0},
                         {"col", 0},
                         {"flags", 0},
                         {"text", "t"},
                         {"index", 0},
                         {"kind", 0},
                         {"value", 0},
                         {"frame", {0, 1}},
                         {"bootsel", false},
                         {"image", {1, 2}},
                         {"method", "hid"},
                         {"path", "/x.toml"},
                         {"toml", ""},
                         {"n", 1},
                         {"preset", 1},
                         {"key", "presets"},
                         {"title", "Open"},
                         {"withOsc", true},
                         {"withDevice", false},
                         {"port", "p"},
                         {"bytes", {144, 60, 100}},
                         {"point", 0},
                         {"raw", 0},
                         {"record", nlohmann::json::object()},
                         {"saveCalibration", false},
                         {"mask", 15},
                         {"save", false},
                         {"count", 16},
                         {"pending", false}};
  args["config"] = nlohmann::json::parse(config::serialize_json_text(config::factory_default()));
  args["mapping"] = nlohmann::json::parse(osc::to_json_text(osc::MappingSet{}));
  return args;
}

// While it lives, PATH names no folder: the open_ commands cannot reach a real browser from a test.
class NoBrowser {
 public:
  NoBrowser() : path_(std::getenv("PATH") ? std::getenv("PATH") : "") { setenv("PATH", "/nonexistent", 1); }
  ~NoBrowser() { setenv("PATH", path_.c_str(), 1); }
  NoBrowser(const NoBrowser&) = delete;
  NoBrowser& operator=(const NoBrowser&) = delete;

 private:
  std::string path_;
};

}  // namespace korven::apptest
