#pragma once
// Long transfers with the selected unit, one report exchange per hold of the state lock, so the pump, the
// USB watch and the short commands keep running between steps. The caller holds the unit-operation lock.
#include <functional>
#include <string>

#include "device/config_write.hpp"
#include "device/preview_send.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app {

// The unit's stored config.toml. Stops with NotConnected, sending nothing more, when the selection changes
// between two steps.
Result<std::string, AppError> read_config_stepwise(const AppState& state);

// Stores `text` as the selected unit's config.toml, waiting for the user where the unit asks; whether the
// unit re-enumerates afterwards.
Result<bool, AppError> write_config_stepwise(const AppState& state, const std::string& text);

// Drives a preview transfer on the selected unit to its end; the bytes sent in chunks.
Result<std::size_t, AppError> stepwise(const AppState& state, PreviewSend send);

// One step per hold of the state lock, with the client `find` answers each time; a write already begun.
// Used by the writes to parked units, which have no selection to follow.
using FindClient = std::function<Result<Client*, AppError>(Inner&)>;
Result<bool, AppError> step_write(const AppState& state, ConfigWrite write, const FindClient& find);

}  // namespace korven::app
