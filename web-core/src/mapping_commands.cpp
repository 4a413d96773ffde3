// The OSC mapping document the page edits; the web version keeps it in browser storage, not in a file.
#include "commands.hpp"
#include "config/describe_report.hpp"
#include "encoding/describe.hpp"
#include "encoding/json.hpp"
#include "osc/checks.hpp"
#include "osc/document.hpp"
#include "osc/mapping_describe.hpp"
#include "web_core.hpp"

namespace korven::web {
namespace {

using encoding::Node;

// The full reply for the mapping page. Building it uses up the pending notice, so a second call
// straight after gives a null notice.
Reply mapping_draft(WebCore& core) {
  const osc::MappingSet& m = core.mapping();
  Node out = Node::table();
  out.put("mapping", encoding::write_node(m));
  out.put("toml", Node::string(osc::to_toml(m)));
  out.put("report", encoding::write_node(osc::validate(m)));
  out.put("path", Node::null());
  auto& notice = core.mapping_notice();
  out.put("notice", notice ? Node::string(std::move(*notice)) : Node::null());
  // Moving the text out leaves the optional holding an emptied string; the reset is what keeps it
  // from being shown again.
  notice.reset();
  out.put("osc", idle_osc_state());
  return out;
}

// Sets the built-in mapping first and replaces it only with a document that reads. A missing text
// therefore gives the default silently, a broken one the default and a notice. The reply is null
// either way, and the notice arrives with the next mapping_draft.
Reply mapping_init(WebCore& core, const Args& args) {
  auto text = args.optional_text("toml");
  if (!text) return Err{std::move(text).error()};
  core.mapping() = osc::MappingSet::make_default();
  if (*text) {
    auto read = osc::parse(**text);
    // A stored document that no longer reads must not leave the page without a mapping.
    if (read)
      core.mapping() = std::move(read).value();
    else
      core.mapping_notice() =
          "Could not read the stored OSC mapping; the built-in mapping is used. " + read.error().show(**text);
  }
  return Node::null();
}

// Returns the text alone and does not go through mapping_draft, so a pending notice is kept for
// the page.
Reply mapping_toml(WebCore& core, const Args&) {
  return Node::string(osc::to_toml(core.mapping()));
}

Reply mapping_get(WebCore& core, const Args&) {
  return mapping_draft(core);
}

// The new mapping is assigned only after the whole value has been read, so a refused one leaves
// the current mapping in use. Findings of osc::validate do not block it; they come back in the
// report.
Reply mapping_set(WebCore& core, const Args& args) {
  auto value = args.value("mapping");
  if (!value) return Err{std::move(value).error()};
  auto read = encoding::read_json<osc::MappingSet>(**value);
  if (!read) return Err{args.refuse("mapping", read.error().message)};
  core.mapping() = std::move(read).value();
  return mapping_draft(core);
}

Reply mapping_set_toml(WebCore& core, const Args& args) {
  auto text = args.text("toml");
  if (!text) return Err{std::move(text).error()};
  auto read = osc::parse(*text);
  if (!read) return Err{read.error().show(*text)};
  core.mapping() = std::move(read).value();
  return mapping_draft(core);
}

constexpr Command kCommands[] = {
    {"mapping_init", mapping_init}, {"mapping_toml", mapping_toml},         {"mapping_get", mapping_get},
    {"mapping_set", mapping_set},   {"mapping_set_toml", mapping_set_toml},
};

}  // namespace

std::span<const Command> mapping_commands() {
  return kCommands;
}

}  // namespace korven::web
