#include "files/dialog_routes.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "files/dialogs.hpp"

namespace korven::app {
namespace {

void answer(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

}  // namespace

void install_dialog_routes(httplib::Server& server, const AppState& state) {
  auto dialogs = std::dynamic_pointer_cast<files::ScriptedDialogs>(state.dialogs);
  if (!dialogs) return;

  server.Post("/test/dialog/answer", [dialogs](const httplib::Request& req, httplib::Response& res) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    if (!j.is_object()) return answer(res, 400, "\"an object is needed\"");
    if (auto p = j.find("path"); p != j.end() && p->is_string()) {
      dialogs->push(files::DialogAnswer::path(p->get<std::string>()));
    } else if (auto c = j.find("cancel"); c != j.end() && c->is_boolean() && c->get<bool>()) {
      dialogs->push(files::DialogAnswer::cancelled());
    } else if (auto n = j.find("not_path"); n != j.end() && n->is_string()) {
      dialogs->push(files::DialogAnswer::not_a_path(n->get<std::string>()));
    } else {
      return answer(res, 400, "\"path, cancel or not_path is needed\"");
    }
    answer(res, 200, "null");
  });

  server.Post("/test/dialog/asked", [dialogs](const httplib::Request&, httplib::Response& res) {
    nlohmann::json out = nlohmann::json::array();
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
    answer(res, 200, out.dump());
  });
}

}  // namespace korven::app
