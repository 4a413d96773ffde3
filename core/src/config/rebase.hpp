#pragma once
// Drafts against the unit's stored configuration: carrying edits over to a new stored copy, following
// the preset the unit plays, and the document a live preview sends.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "config/config.hpp"

namespace korven::config {

// Three-way merge of JSON values in which the draft wins conflicts; a member whose merge is null is dropped.
nlohmann::json merge(const nlohmann::json& base, const nlohmann::json& updated, const nlohmann::json& draft);

// The draft with the changes from base to updated carried over; the draft itself when the merge
// makes something the model does not accept.
Config rebase(const Config& base, const Config& updated, const Config& draft);

// After a write: the stored active preset becomes `playing`, and so does the draft's unless the user
// had set it apart from the stored one. Numbers outside 1 to 8 change nothing.
void follow_playing_preset(Config& stored, Config& draft, std::uint8_t playing);

// The draft's preset `number` (0 counts as 1) with everything a preview must not change taken from stored.
Config preview_of(const Config& stored, const Config& draft, std::uint8_t number);

}  // namespace korven::config
