#include "live/bridge_sync.hpp"

namespace korven::app {

// Until the UDP bridge lands there is nothing to open: the state stays "off" with the error it had.
OscState sync_bridge(Inner& inner) {
  return osc_state_of(inner);
}

OscState osc_state_of(const Inner& inner) {
  OscState state;
  state.error = inner.bridge_error;
  return state;
}

}  // namespace korven::app
