/*
 * Keeps the single OSC bridge in step with the listed units and the mapping in the engine.
 * sync_bridge takes the first unit as lead, works out the endpoint to listen on, then keeps,
 * reopens or stops the bridge, and finally applies the lead's prefix and destination. A failed
 * open lands in bridge_error, which osc_state_of reports, while receive_retry_at holds the
 * earliest time for another receive attempt on a bridge that stays open.
 */
#include "live/bridge_sync.hpp"

#include <algorithm>

namespace korven::app {

osc::MappingEngine& ensure_engine(Inner& inner) {
  if (!inner.engine)
    inner.engine.emplace(inner.parked.empty() ? inner.mapping_kept : inner.parked.front().engine.mapping());
  return *inner.engine;
}

void use_mapping(Inner& inner, const osc::MappingSet& mapping) {
  // The kept copy is what ensure_engine starts from when no unit is parked.
  inner.mapping_kept = mapping;
  inner.replace_mapping_everywhere(mapping);
}

OscState sync_bridge(Inner& inner) {
  // The pump takes up the change right after the caller lets go of the lock, not after its sleep.
  inner.pump_wake->raise();
  const osc::ReceiveOptions receive = ensure_engine(inner).mapping().receive;
  // A listen text the checks refuse binds every interface.
  const std::uint32_t listen_ip = receive.listen_ip().value_or(0);

  const std::vector<OscUnit> units = inner.osc_units();
  if (units.empty()) {
    inner.stop_bridge();
    inner.bridge_error.reset();
    inner.receive_retry_at.reset();
    return osc_state_of(inner);
  }
  const OscUnit& lead = units.front();
  std::uint16_t recv_port = lead.recv_port;
  // A bridge that already serves one of the units stays where it is.
  if (inner.bridge) {
    // With units on ports 9000 and 9001 and the bridge on 9001, a lead wanting 9000 does not move
    // it; osc_state_of then lists the 9000 unit as mismatched.
    const std::uint16_t at = inner.bridge->listen().port;
    if (at != recv_port &&
        std::any_of(units.begin(), units.end(), [&](const OscUnit& u) { return u.recv_port == at; }))
      recv_port = at;
  }
  const osc::Endpoint wanted{listen_ip, recv_port};
  const osc::Instant now = std::chrono::steady_clock::now();

  bool open = !inner.bridge;
  if (inner.bridge && inner.bridge->listen() != wanted) {
    if (inner.bridge->listen().port == wanted.port) {
      // The old socket must close before the new one can take the same port.
      inner.bridge.reset();
      // Counted here because the check after opening no longer sees a bridge once it was reset.
      ++inner.bridge_restarts;
    }
    open = true;
  }

  if (open) {
    auto opened = osc::OscBridge::open(lead.host, lead.send_port, wanted, lead.prefix, receive.fixed_map);
    if (!opened) {
      inner.stop_bridge();
      inner.bridge_error = opened.error().display();
      inner.receive_retry_at = now + kBridgeRetry;
      return osc_state_of(inner);
    }
    if (opened.value()->receiving()) {
      inner.receive_retry_at.reset();
    } else {
      inner.receive_retry_at = now + kBridgeRetry;
    }
    // On a port change the old bridge is still held at this point, so the move is counted now; a
    // first open counts nothing.
    if (inner.bridge) ++inner.bridge_restarts;
    inner.bridge = std::move(opened).value();
    inner.bridge->set_arrival_wake(inner.pump_wake);
    inner.bridge_error.reset();
  } else if (!inner.bridge->receiving() && (!inner.receive_retry_at || now >= *inner.receive_retry_at)) {
    // A bridge that cannot receive is kept and tried again after kBridgeRetry: a failure at second
    // 10 makes calls before second 13 skip the attempt.
    if (inner.bridge->retry_receive()) {
      inner.receive_retry_at.reset();
      inner.push_log("feedback  receiving on port " + std::to_string(recv_port));
    } else {
      inner.receive_retry_at = now + kBridgeRetry;
    }
  }

  osc::MappingEngine& engine = ensure_engine(inner);
  // Runs for a kept bridge as well as a new one, so a changed prefix or destination needs no
  // reopening.
  inner.bridge->set_receive(lead.prefix, receive.fixed_map);
  (void)inner.bridge->set_destination(lead.host,
                                      lead.send_port);  // a name that does not resolve shows on send
  for (const osc::Target& t : engine.mapping().target) inner.bridge->resolver().prefetch(t.host);
  return osc_state_of(inner);
}

OscState osc_state_of(const Inner& inner) {
  OscState s;
  s.error = inner.bridge_error;
  if (!inner.bridge) return s;
  const osc::OscBridge& b = *inner.bridge;
  s.running = true;
  if (b.receiving()) s.port = b.local_port();
  for (const OscUnit& u : inner.osc_units())
    if (u.recv_port != b.listen().port || u.prefix != b.prefix())
      s.mismatched.push_back(OscMismatch{u.label, u.recv_port, u.prefix});
  if (const auto& failure = b.receive_failure()) {
    if (failure->in_use) {
      s.receive_blocked = failure->address.port;
    } else {
      s.receive_error = failure->address.text() + ": " + failure->message;
    }
  }
  s.targets = b.send_records();
  return s;
}

}  // namespace korven::app
