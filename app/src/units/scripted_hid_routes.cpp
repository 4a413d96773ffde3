#include "units/scripted_hid_routes.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "units/scripted_hid.hpp"

namespace korven::app {
namespace {

void answer(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void install_scripted_hid_routes(httplib::Server& server, const AppState& state) {
  auto hid = std::dynamic_pointer_cast<ScriptedHid>(state.hid);
  if (!hid) return;

  server.Post("/test/hid/plug", [hid](const httplib::Request& req, httplib::Response& res) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    auto path = j.is_object() ? text_member(j, "path") : std::nullopt;
    if (!path) return answer(res, 400, "\"a path is needed\"");
    ScriptedHid::Unit unit;
    unit.path = *path;
    unit.serial = text_member(j, "serial").value_or("");
    unit.product = text_member(j, "product").value_or("KORVEN");
    unit.open_error = text_member(j, "open_error");
    unit.record_to = text_member(j, "record_to");
    hid->plug(std::move(unit));
    answer(res, 200, "null");
  });

  server.Post("/test/hid/unplug", [hid](const httplib::Request& req, httplib::Response& res) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    auto path = j.is_object() ? text_member(j, "path") : std::nullopt;
    if (!path) return answer(res, 400, "\"a path is needed\"");
    answer(res, 200, hid->unplug(*path) ? "true" : "false");
  });

  server.Post("/test/hid/received", [hid](const httplib::Request& req, httplib::Response& res) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    auto path = j.is_object() ? text_member(j, "path") : std::nullopt;
    if (!path) return answer(res, 400, "\"a path is needed\"");
    static constexpr char kHex[] = "0123456789abcdef";
    nlohmann::json out = nlohmann::json::array();
    for (const Frame& f : hid->received(*path)) {
      std::string payload;
      for (std::uint8_t b : f.payload) {
        payload += kHex[b >> 4];
        payload += kHex[b & 0xF];
      }
      out.push_back({{"cmd", f.cmd}, {"payload", payload}});
    }
    answer(res, 200, nlohmann::json{{"opens", hid->opens(*path)}, {"reports", out}}.dump());
  });
}

}  // namespace korven::app
