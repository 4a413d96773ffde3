/*
 * Answers the page's commands by name. handle() decodes the arguments through text_arg() and turns
 * each outcome into a JSON answer or a plain-text refusal. The key in the settings governs both
 * kinds of trust: without it, state reports that the app does not update itself and firmware is
 * not trusted. A successful update_install sets installed_, which installed_this_run() reports.
 */
#include "plugin.hpp"

#include "encoding/json.hpp"
#include "encoding/reader.hpp"
#include "trust.hpp"
#include "util/str_cat.hpp"

namespace korven::release {
namespace {

using Kind = PluginAnswer::Kind;

PluginAnswer json_answer(std::string text) {
  return {Kind::Json, std::move(text)};
}
PluginAnswer refused(std::string text) {
  return {Kind::Refused, std::move(text)};
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return str_cat({"invalid args `", key, "` for command `", command, "`: ", reason});
}

// A text argument the way the app's own commands decode theirs; `optional` lets null and absence through.
Result<std::optional<std::string>, std::string> text_arg(const nlohmann::json& args, std::string_view command,
                                                         const char* key, bool optional) {
  const nlohmann::json* v = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) v = &*it;
  }
  // Null counts as absent only for an optional argument; a required one that is null goes on to
  // the decoder, which judges it.
  if (!v || (optional && v->is_null())) {
    if (optional) return std::optional<std::string>{};
    return Err{invalid_args(key, command, str_cat({"command ", command, " missing required key ", key}))};
  }
  encoding::ReadCtx cx(encoding::kJson);
  std::string out;
  if (!encoding::read_text(encoding::from_json(*v), out, cx)) {
    return Err{invalid_args(key, command, cx.error().message)};
  }
  return std::optional<std::string>(std::move(out));
}

}  // namespace

bool ReleasePlugin::firmware_trusted(std::string_view version, std::string_view file, std::string_view sha256,
                                     const std::optional<std::string>& signature) const {
  return firmware_list_trusted(settings_.key, version, file, sha256, signature);
}

std::string ReleasePlugin::restart() const {
  return release::restart({settings_.install_folder, settings_.arguments, settings_.before_restart});
}

PluginAnswer ReleasePlugin::handle(std::string_view command, const nlohmann::json& args,
                                   const Channel& channel) {
  if (command == "state") {
    return json_answer(updates_itself() ? "{\"updatesItself\":true}" : "{\"updatesItself\":false}");
  }
  if (command == "firmware_trusted") {
    std::optional<std::string> values[4];
    const char* keys[4] = {"version", "file", "sha256", "signature"};
    for (int i = 0; i < 4; ++i) {
      // Only index 3, the signature, is optional, so values[0] to values[2] hold text once the
      // loop ends and may be dereferenced. A missing signature gives the answer false, not a
      // refusal.
      auto v = text_arg(args, command, keys[i], i == 3);
      if (!v) return refused(std::move(v.error()));
      values[i] = std::move(v).value();
    }
    return json_answer(firmware_trusted(*values[0], *values[1], *values[2], values[3]) ? "true" : "false");
  }
  if (command == "update_install") {
    auto version = text_arg(args, command, "version", false);
    if (!version) return refused(std::move(version.error()));
    // Only the presence of onProgress is tested; the messages themselves go through `channel`.
    if (!args.contains("onProgress")) {
      return refused(
          invalid_args("onProgress", command, "command update_install missing required key onProgress"));
    }
    // The updater's values are given by position. The empty text holds the place of the public
    // key, which update_install() fills in from s.key.
    InstallSettings s;
    s.key = settings_.key;
    s.updater = {settings_.endpoint,
                 "",
                 settings_.current_version,
                 settings_.platform,
                 settings_.allow_loopback_http,
                 settings_.size_cap,
                 settings_.ca_file};
    s.install_folder = settings_.install_folder;
    if (auto failed = update_install(s, **version, channel)) return refused(std::move(*failed));
    // Set only once the new release is in place, and not cleared by a later failed install, since
    // the earlier one still stands.
    installed_ = true;
    return json_answer("null");
  }
  // restart() comes back only on failure, so its text can go straight into a refusal.
  if (command == "restart") return refused(restart());
  // The default kind is NotHandled, which tells an unknown command from a refused one.
  return {};
}

}  // namespace korven::release
