#include "files/browser_dialog_routes.hpp"

#include <httplib.h>

#include <charconv>
#include <optional>

#include "files/browser_dialogs.hpp"

namespace korven::app {
namespace {

std::optional<std::uint64_t> dialog_id(const httplib::Request& req) {
  if (req.matches.size() < 2) return std::nullopt;
  const std::string text = req.matches[1];
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

void done(httplib::Response& res, bool taken) {
  res.status = taken ? 200 : 409;
  res.set_content(taken ? "null" : "\"no such file dialog waits\"", "application/json");
}

// A file name for the Content-Disposition header: the saved names are made safe already; quotes and
// control characters never reach the header.
std::string header_name(const std::string& name) {
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' && c != 0x7F) out += c;
  return out.empty() ? std::string("korven.toml") : out;
}

}  // namespace

void install_browser_dialog_routes(httplib::Server& server, const AppState& state) {
  auto dialogs = std::dynamic_pointer_cast<files::BrowserDialogs>(state.dialogs);
  if (!dialogs) return;

  server.Post(R"(/file-dialog/(\d+)/upload)", [dialogs](const httplib::Request& req, httplib::Response& res) {
    auto id = dialog_id(req);
    if (!id) return done(res, false);
    done(res, dialogs->uploaded(*id, req.get_param_value("name"), req.body));
  });
  server.Post(R"(/file-dialog/(\d+)/cancel)", [dialogs](const httplib::Request& req, httplib::Response& res) {
    auto id = dialog_id(req);
    done(res, id && dialogs->cancelled(*id));
  });
  server.Post(R"(/file-dialog/(\d+)/save)", [dialogs](const httplib::Request& req, httplib::Response& res) {
    auto id = dialog_id(req);
    done(res, id && dialogs->accept_save(*id));
  });
  server.Get(R"(/file-download/(\d+))", [dialogs](const httplib::Request& req, httplib::Response& res) {
    auto id = dialog_id(req);
    auto saved = id ? dialogs->download(*id) : std::nullopt;
    if (!saved) {
      res.status = 404;
      res.set_content("Not found\n", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"" + header_name(saved->name) + "\"");
    res.set_content(std::move(saved->bytes), "application/octet-stream");
  });
}

}  // namespace korven::app
