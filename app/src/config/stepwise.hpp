#pragma once
// Long transfers with one unit, one report exchange per hold of the state lock, so the pump, the USB watch
// and the short commands keep running between steps. The caller holds the unit-operation lock and binds the
// transfer to the unit it checked (UnitRef): every step, the first included, reaches that unit's connection
// only, and stops with NotConnected, sending nothing more, once it is not the selected unit any more.
#include <string>

#include "device/preview_send.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "units/unit_ref.hpp"
#include "util/result.hpp"

namespace korven::app {

// The unit's stored config.toml.
Result<std::string, AppError> read_config_stepwise(const AppState& state, const UnitRef& unit);

// Stores `text` as the unit's config.toml, waiting for the user where the unit asks; whether the unit
// re-enumerates afterwards.
Result<bool, AppError> write_config_stepwise(const AppState& state, const UnitRef& unit, const std::string& text);

// The same for a unit that need not be the selected one (writing every open unit): it goes on while the
// unit stays open on the same connection, selected or parked.
Result<bool, AppError> write_config_to_open(const AppState& state, const UnitRef& unit, const std::string& text);

// Drives a preview transfer on the unit to its end; the bytes sent in chunks.
Result<std::size_t, AppError> stepwise(const AppState& state, const UnitRef& unit, PreviewSend send);

}  // namespace korven::app
