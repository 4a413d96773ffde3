/*
 * Lets a test outside the process drive the scripted HID layer over HTTP. A plug or unplug request
 * changes the shared ScriptedHid the handlers captured, and a later received request reads back
 * what the unit at that path got. A body without its one required text member is answered with 400
 * before anything is touched. The image route works on no unit and only turns a version and a
 * block count into bytes.
 */
#include "units/scripted_hid_routes.hpp"

#include <nlohmann/json.hpp>

#include "shell/http_routes.hpp"
#include "units/scripted_hid.hpp"
#include "units/stand_in_image.hpp"

namespace korven::app {
namespace {

constexpr std::size_t kStandInBlocks = 256;  // 128 KiB: a few seconds over a paced link
constexpr std::size_t kMaxBlocks = 4096;     // the unit's 2 MiB of firmware space

// A missing member and one of another type look the same to the caller: {"path": 5} gives nullopt
// just as {} does.
std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The cast fails for any other HID layer, and then even the image route is not added. The handlers
// copy the shared pointer, so the layer lives as long as they do.
void install_scripted_hid_routes(http::Routes& routes, const AppState& state) {
  auto hid = std::dynamic_pointer_cast<ScriptedHid>(state.hid);
  if (!hid) return;

  routes.add("POST", "/test/hid/plug", [hid](const http::Request& req) {
    // With exceptions off, malformed JSON gives a discarded value, which is no object and so ends
    // in the 400 below.
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    auto path = j.is_object() ? text_member(j, "path") : std::nullopt;
    if (!path) return http::json_reply(400, "\"a path is needed\"");
    ScriptedHid::Unit unit;
    unit.path = *path;
    unit.serial = text_member(j, "serial").value_or("");
    unit.product = text_member(j, "product").value_or("KORVEN");
    unit.open_error = text_member(j, "open_error");
    unit.record_to = text_member(j, "record_to");
    // An optional member of the wrong type is passed over, not refused: "stand_in": 1 leaves it
    // false, and "flags_off": -1 leaves 0.
    if (auto s = j.find("stand_in"); s != j.end() && s->is_boolean()) unit.stand_in = s->get<bool>();
    if (auto f = j.find("flags_off"); f != j.end() && f->is_number_unsigned())
      unit.flags_off = f->get<std::uint32_t>();
    hid->plug(std::move(unit));
    return http::json_reply(200, "null");
  });

  routes.add("POST", "/test/hid/unplug", [hid](const http::Request& req) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    auto path = j.is_object() ? text_member(j, "path") : std::nullopt;
    if (!path) return http::json_reply(400, "\"a path is needed\"");
    // Finding nothing plugged there is a normal answer, so it is still a 200.
    return http::json_reply(200, hid->unplug(*path) ? "true" : "false");
  });

  routes.add("POST", "/test/hid/received", [hid](const http::Request& req) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    auto path = j.is_object() ? text_member(j, "path") : std::nullopt;
    if (!path) return http::json_reply(400, "\"a path is needed\"");
    static constexpr char kHex[] = "0123456789abcdef";
    nlohmann::json out = nlohmann::json::array();
    for (const Frame& f : hid->received(*path)) {
      std::string payload;
      for (std::uint8_t b : f.payload) {
        // High half first, so that 0x3a reads "3a".
        payload += kHex[b >> 4];
        payload += kHex[b & 0xF];
      }
      out.push_back({{"cmd", f.cmd}, {"payload", payload}});
    }
    return http::json_reply(200, nlohmann::json{{"opens", hid->opens(*path)}, {"reports", out}}.dump());
  });

  routes.add("POST", "/test/firmware/image", [](const http::Request& req) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    auto version = j.is_object() ? text_member(j, "version") : std::nullopt;
    if (!version) return http::json_reply(400, "\"a version is needed\"");
    std::size_t blocks = kStandInBlocks;
    if (auto b = j.find("blocks"); b != j.end()) {
      // Unlike the optional members of plug, a bad count is refused; it is compared at 64 bits,
      // before the conversion to size_t.
      if (!b->is_number_unsigned() || b->get<std::uint64_t>() == 0 || b->get<std::uint64_t>() > kMaxBlocks)
        return http::json_reply(400, "\"blocks: 1 to 4096\"");
      blocks = b->get<std::size_t>();
    }
    const Bytes image = stand_in_image(*version, blocks);
    http::Reply r;
    r.content_type = "application/octet-stream";
    r.body.assign(image.begin(), image.end());
    return r;
  });
}

}  // namespace korven::app
