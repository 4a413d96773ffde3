/*
 * Lets a test play the user over HTTP: one route queues an answer, which a waiting or later ask
 * takes, and the other reports the requests recorded so far. Both handlers share ownership of the
 * scripted dialogs.
 */
#include "files/dialog_routes.hpp"

#include <nlohmann/json.hpp>

#include "files/dialogs.hpp"
#include "shell/http_routes.hpp"

namespace korven::app {

void install_dialog_routes(http::Routes& routes, const AppState& state) {
  auto dialogs = std::dynamic_pointer_cast<files::ScriptedDialogs>(state.dialogs);
  if (!dialogs) return;

  routes.add("POST", "/test/dialog/answer", [dialogs](const http::Request& req) {
    // With exceptions off, a malformed body parses to a discarded value, which is not an object
    // and so gets the 400 below.
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    if (!j.is_object()) return http::json_reply(400, "\"an object is needed\"");
    // The first usable key wins, so a string path hides cancel and not_path. A false cancel counts
    // as absent: {"cancel": false} alone gets 400.
    if (auto p = j.find("path"); p != j.end() && p->is_string()) {
      dialogs->push(files::DialogAnswer::path(p->get<std::string>()));
    } else if (auto c = j.find("cancel"); c != j.end() && c->is_boolean() && c->get<bool>()) {
      dialogs->push(files::DialogAnswer::cancelled());
    } else if (auto n = j.find("not_path"); n != j.end() && n->is_string()) {
      dialogs->push(files::DialogAnswer::not_a_path(n->get<std::string>()));
    } else {
      return http::json_reply(400, "\"path, cancel or not_path is needed\"");
    }
    return http::json_reply(200, "null");
  });

  routes.add("POST", "/test/dialog/asked", [dialogs](const http::Request&) {
    nlohmann::json out = nlohmann::json::array();
    // Works on a copy and removes nothing, so a later call lists the same requests again.
    for (const files::DialogRequest& r : dialogs->asked()) {
      nlohmann::json filters = nlohmann::json::array();
      for (const files::DialogFilter& f : r.filters)
        filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
      out.push_back({{"kind", r.kind == files::DialogRequest::Kind::Open ? "open" : "save"},
                     {"title", r.title},
                     {"filters", std::move(filters)},
                     {"name", r.proposed_name ? nlohmann::json(*r.proposed_name) : nlohmann::json(nullptr)},
                     {"multiple", r.multiple},
                     {"directory", r.directory}});
    }
    return http::json_reply(200, out.dump());
  });
}

}  // namespace korven::app
