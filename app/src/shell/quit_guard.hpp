#pragma once
// Whether quitting must first ask the page: after `quit_confirmed` never; otherwise when the page holds
// edits it has not sent, or any open unit's draft differs from what the unit stores.
#include <string>

#include "state/app_state.hpp"

namespace korven::app {

// The `dirty` of the units' summaries: the selected unit's draft and every parked unit's draft against its
// stored configuration.
bool any_unit_dirty(const Inner& inner);

// Takes the state lock (a poisoned one throws, ending the caller with an internal error).
bool must_ask_before_quit(const AppState& state);

// What a quit that nobody was asked about drops, for the log: "" when nothing is unwritten, else a
// sentence naming how many units' drafts are unwritten and whether the page held edits it had not sent.
std::string dropped_edits(const Inner& inner);

}  // namespace korven::app
