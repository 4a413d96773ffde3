/*
 * Turns page requests about a browser file dialog into calls on the shared BrowserDialogs object,
 * and the outcomes into HTTP replies. Each handler splits what follows its prefix into an id and
 * an optional action; a malformed path gets 404, while an answer that no dialog takes gets 409.
 * The handlers hold their own shared pointer, so the dialogs live at least as long as the routes
 * that use them.
 */
#include "files/browser_dialog_routes.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "files/browser_dialogs.hpp"
#include "shell/http_routes.hpp"

namespace korven::app {
namespace {

struct DialogPath {
  std::optional<std::uint64_t> id;         // none: digits past the largest id
  std::optional<std::string_view> action;  // what follows the id and its slash
};

// "<digits>" or "<digits>/<action>" after a route's prefix; none for any other form.
std::optional<DialogPath> dialog_path(std::string_view rest) {
  // Without a slash, find gives npos and substr takes the whole rest: "12" has no action, while
  // "12/" has an empty one, which is not the same.
  const std::string_view digits = rest.substr(0, rest.find('/'));
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  DialogPath out;
  std::uint64_t id = 0;
  // 18446744073709551616 (2^64) is out of range for from_chars, so the id stays none though the
  // form is accepted.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), id).ec == std::errc()) out.id = id;
  if (digits.size() < rest.size()) out.action = rest.substr(digits.size() + 1);
  return out;
}

http::Reply done(bool taken) {
  return http::json_reply(taken ? 200 : 409, taken ? "null" : "\"no such file dialog waits\"");
}

// A file name for the Content-Disposition header: the saved names are made safe already; quotes and
// control characters never reach the header.
std::string header_name(const std::string& name) {
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' && c != 0x7F) out += c;
  return out.empty() ? std::string("korven.toml") : out;
}

constexpr std::string_view kDialogs = "/file-dialog/";
constexpr std::string_view kDownloads = "/file-download/";

}  // namespace

void install_browser_dialog_routes(http::Routes& routes, const AppState& state) {
  auto dialogs = std::dynamic_pointer_cast<files::BrowserDialogs>(state.dialogs);
  if (!dialogs) return;

  routes.add_prefix("POST", std::string(kDialogs), [dialogs](const http::Request& req) {
    auto at = dialog_path(std::string_view(req.head.path).substr(kDialogs.size()));
    if (!at || (at->action != "upload" && at->action != "cancel" && at->action != "save"))
      return http::text_reply(404, "Not found\n");
    // No dialog can have an id past 64 bits, so this is answered like a dialog that no longer
    // waits.
    if (!at->id) return done(false);
    if (at->action == "upload") return done(dialogs->uploaded(*at->id, req.head.param("name"), req.body));
    if (at->action == "cancel") return done(dialogs->cancelled(*at->id));
    return done(dialogs->accept_save(*at->id));
  });

  routes.add_prefix("GET", std::string(kDownloads), [dialogs](const http::Request& req) {
    auto at = dialog_path(std::string_view(req.head.path).substr(kDownloads.size()));
    // Even the empty action of "/file-download/7/" is refused.
    if (!at || at->action)
      return http::text_reply(404, "Not found\n");
    auto saved = at->id ? dialogs->download(*at->id) : std::nullopt;
    if (!saved) return http::text_reply(404, "Not found\n");
    http::Reply r;
    r.content_type = "application/octet-stream";
    r.headers = {{"Cache-Control", "no-store"},
                 {"Content-Disposition", "attachment; filename=\"" + header_name(saved->name) + "\""}};
    r.body = std::move(saved->bytes);
    return r;
  });
}

}  // namespace korven::app
