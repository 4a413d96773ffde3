/*
 * Serves the page's open command: reads the options into a DialogRequest, blocks on the state's
 * dialogs and settles the call with JSON paths, null for a cancelled dialog, or an error text.
 * Absolute firmware images picked under a filter named "UF2" are entered in the grants before the
 * call resolves, so the page never holds such a path ahead of its grant.
 */
#include "files/dialog_plugin.hpp"

#include <nlohmann/json.hpp>

#include "files/dialogs.hpp"
#include "state/grants.hpp"

namespace korven::app::files {
namespace {

// Lenient by design of its checks: an option that is missing or of the wrong type counts as empty
// or false, and a filter entry that is not an object is skipped, so no input makes the request
// fail.
DialogRequest request_of(const nlohmann::json& args) {
  DialogRequest r;
  r.kind = DialogRequest::Kind::Open;
  const nlohmann::json* options = nullptr;
  if (args.is_object()) {
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) options = &*it;
  }
  if (!options) return r;
  auto text = [&](const char* key) -> std::string {
    auto it = options->find(key);
    return it != options->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    auto it = options->find(key);
    return it != options->end() && it->is_boolean() && it->get<bool>();
  };
  r.title = text("title");
  r.multiple = flag("multiple");
  r.directory = flag("directory");
  if (auto f = options->find("filters"); f != options->end() && f->is_array()) {
    for (const auto& item : *f) {
      if (!item.is_object()) continue;
      DialogFilter filter;
      if (auto n = item.find("name"); n != item.end() && n->is_string()) filter.name = n->get<std::string>();
      if (auto e = item.find("extensions"); e != item.end() && e->is_array())
        for (const auto& ext : *e)
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

bool offers_firmware(const DialogRequest& r) {
  for (const DialogFilter& f : r.filters)
    if (f.name == "UF2") return true;
  return false;
}

}  // namespace

std::optional<Mode> DialogPlugin::mode(std::string_view command) const {
  if (command == "open") return Mode::Async;  // waits on the user
  return std::nullopt;
}

void DialogPlugin::handle(std::string_view /*command*/, CommandCall& call, const CommandContext& /*cx*/) {
  static const nlohmann::json kNoArguments = nlohmann::json::object();
  // A payload of another kind than JSON gives null here and is treated as a call without options.
  const auto* given = std::get_if<nlohmann::json>(&call.payload);
  const DialogRequest request = request_of(given ? *given : kNoArguments);

  const DialogAnswer answer = state_.dialogs->ask(request);
  switch (answer.kind) {
    case DialogAnswer::Kind::Cancelled:
      call.answer.resolve("null");
      return;
    case DialogAnswer::Kind::Failed:
    case DialogAnswer::Kind::NotAPath:
      call.answer.reject_text(answer.detail);
      return;
    case DialogAnswer::Kind::Paths:
      break;
  }
  if (offers_firmware(request) && !request.directory) {
    // Taken only after ask has returned, so the state is not locked while the user chooses, and
    // released before the call is answered.
    auto inner = state_.lock();
    for (const std::string& p : answer.paths) {
      const std::filesystem::path path(p);
      if (path.is_absolute() && Grants::is_firmware_image(path)) inner->grants.choose_firmware_image(path);
    }
  }
  // The shape follows the request, not the number of paths: one file picked with multiple set
  // gives ["/a.uf2"], without it "/a.uf2".
  if (request.multiple) {
    call.answer.resolve(nlohmann::json(answer.paths).dump());
  } else {
    call.answer.resolve(answer.paths.empty() ? "null" : nlohmann::json(answer.paths.front()).dump());
  }
}

}  // namespace korven::app::files
