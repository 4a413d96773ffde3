/*
 * Serves requests about the live bridge by reading, emptying or resetting what Inner has gathered,
 * under the state lock. A target test is split in two: osc_test_target takes the lock and
 * osc_test_target_in does the work for a caller that already holds it.
 */
#include "live/osc_commands.hpp"

#include "live/bridge_sync.hpp"
#include "util/str_cat.hpp"

namespace korven::app {

Status<AppError> osc_test_target_in(Inner& inner, const std::optional<std::string>& name) {
  const std::string prefix = inner.selected_id && inner.draft ? inner.draft->osc.prefix : "/korven";
  osc::Outbound out;
  std::string label = "default";
  // Only a starting value: both branches below overwrite it before it is read.
  osc::Sent sent = Err{osc::OscBridgeError::no_destination()};
  // An empty name counts as no name and tests the default destination.
  if (name && !name->empty()) {
    const auto& targets = ensure_engine(inner).mapping().target;
    auto t =
        std::find_if(targets.begin(), targets.end(), [&](const osc::Target& x) { return x.name == *name; });
    if (t == targets.end()) return Err{AppError::message(str_cat({"no destination named `", *name, "`"}))};
    if (!inner.bridge) return Err{AppError::message("OSC is off.")};
    // Show-control receivers answer "/thump"; others get a ping under the prefix.
    out.message.address = t->port == 53000 || !t->passcode.empty() ? "/thump" : prefix + "/ping";
    out.target = *t;
    out.bundle = t->bundle;
    label = t->name;
    sent = inner.bridge->send_outbound(out);
  } else {
    if (!inner.bridge) return Err{AppError::message("OSC is off.")};
    out.message.address = prefix + "/ping";
    // The selected unit's draft supplies host and port here. With no unit selected the bridge
    // picks the destination itself, and the prefix is then "/korven".
    if (inner.selected_id && inner.draft) {
      sent = inner.bridge->send_outbound_to_default(out, inner.draft->osc.host, inner.draft->osc.send_port);
    } else {
      sent = inner.bridge->send_outbound(out);
    }
  }
  // Failures up to this point return without a log line; a failed send is both logged and
  // returned.
  if (!sent) {
    const std::string why = sent.error().display();
    inner.push_log(str_cat({"error     ", label, " ", out.message.address, "  ", why}));
    return Err{AppError::message(why)};
  }
  inner.push_log(str_cat({"sent      ", label, " ", sent.value().text(), " ", out.message.address}));
  return Unit{};
}

}  // namespace korven::app

namespace korven::app::commands {

OscState osc_state(const AppState& state) {
  return osc_state_of(*state.lock());
}

OscTraffic osc_poll(const AppState& state) {
  // The temporary lock lives until the end of the full expression, so the lists are taken while it
  // is held.
  return state.lock()->take_traffic();
}

OscStatsView osc_stats(const AppState& state) {
  auto inner = state.lock();
  return inner->osc_stats.view(std::chrono::steady_clock::now(), inner->bridge_restarts);
}

Status<AppError> osc_test_target(const AppState& state, std::optional<std::string> name) {
  auto inner = state.lock();
  return osc_test_target_in(*inner, name);
}

std::optional<std::vector<osc::ListenAddress>> osc_listen_addresses() {
  return osc::ipv4_addresses();
}

void osc_stats_reset(const AppState& state) {
  auto inner = state.lock();
  inner->osc_stats.reset();
  // The restart count lives outside osc_stats, so it has to be cleared here as well, or the next
  // view would still report the old rebinds.
  inner->bridge_restarts = 0;
}

std::vector<std::string> bridge_log(const AppState& state) {
  return state.lock()->take_log();
}

}  // namespace korven::app::commands
