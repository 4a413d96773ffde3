/*
 * Answers the page's requests to read, replace or reload the draft. Edits coming from the page
 * need only the state lock: the selection is checked, the draft swapped, the bridge synced and the
 * answer computed in one hold. The commands that read from the unit first take the unit-operation
 * lock and note the selected unit. They read with the state lock released between exchanges, then
 * lock again and continue only if bound_client still finds that unit.
 */
#include "config/draft_commands.hpp"

#include "config/config_text.hpp"
#include "config/factory_default.hpp"
#include "config/stepwise.hpp"
#include "live/bridge_sync.hpp"

namespace korven::app::commands {
namespace {

// Changes no state itself, so a failed read or parse leaves draft, stored configuration and
// notices as they were. The state lock must be free on entry, since the read takes it for each
// exchange.
Result<config::LenientRead, AppError> read_unit_document(const AppState& state, const UnitRef& unit) {
  auto text = read_config_stepwise(state, unit);
  if (!text) return Err{std::move(text).error()};
  auto parsed = config::parse_lenient(*text);
  if (!parsed) return Err{AppError::config(std::move(parsed).error())};
  return std::move(parsed).value();
}

}  // namespace

Result<Draft, AppError> config_get(const AppState& state) {
  // The temporary lock lives until the end of the full expression, so it covers the whole of
  // draft_of.
  return draft_of(*state.lock());
}

Result<Draft, AppError> config_set(const AppState& state, config::Config config) {
  auto inner = state.lock();
  if (auto check = inner->editing_selected(); !check) return Err{std::move(check).error()};
  // Only the draft is replaced; notices from an earlier parse stay and keep showing as warnings.
  inner->draft = std::move(config);
  (void)sync_bridge(*inner);
  return draft_of(*inner);
}

Result<Draft, AppError> config_set_toml(const AppState& state, std::string toml) {
  auto inner = state.lock();
  if (auto check = inner->editing_selected(); !check) return Err{std::move(check).error()};
  // Parsing comes before the first assignment, so text that cannot be parsed leaves the current
  // draft in place.
  auto parsed = config::parse_lenient(toml);
  if (!parsed) return Err{AppError::config(std::move(parsed).error())};
  inner->draft = std::move(parsed->config);
  inner->notices = std::move(parsed->notices);
  (void)sync_bridge(*inner);
  return draft_of(*inner);
}

Result<Draft, AppError> config_factory_default(const AppState& state) {
  auto inner = state.lock();
  return take_as_settings(*inner, config::factory_default(), {});
}

Result<Draft, AppError> config_reload(const AppState& state) {
  auto unit_op = state.lock_unit_op();
  // This lock is a temporary released at the end of the statement, which lets the stepwise read
  // below take it again.
  auto unit = selected_unit(*state.lock());
  if (!unit) return Err{AppError::not_connected()};
  auto read = read_unit_document(state, *unit);
  if (!read) return Err{std::move(read).error()};
  auto inner = state.lock();
  // Only into the unit it was read from.
  if (!bound_client(*inner, *unit)) return Err{AppError::not_connected()};
  // Copied here and moved on the next line; the other order would fill the draft from a moved-from
  // value. Both now hold the same configuration.
  inner->draft = read->config;
  inner->stored = std::move(read->config);
  inner->notices = std::move(read->notices);
  (void)sync_bridge(*inner);
  return draft_of(*inner);
}

Result<FollowStored, AppError> config_follow_stored(const AppState& state) {
  auto unit_op = state.lock_unit_op();
  auto unit = selected_unit(*state.lock());
  if (!unit) return Err{AppError::not_connected()};
  auto read = read_unit_document(state, *unit);
  if (!read) return Err{std::move(read).error()};
  auto inner = state.lock();
  if (!bound_client(*inner, *unit)) return Err{AppError::not_connected()};
  FollowStored answer;
  // Must be copied before the next statement moves the configuration into take_stored.
  answer.after = read->config;
  answer.before = inner->take_stored(std::move(read->config), std::move(read->notices));
  (void)sync_bridge(*inner);
  auto draft = draft_of(*inner);
  if (!draft) return Err{std::move(draft).error()};
  answer.draft = std::move(draft).value();
  return answer;
}

}  // namespace korven::app::commands
