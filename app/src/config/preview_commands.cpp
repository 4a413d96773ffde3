/*
 * Sends a preset to the unit as a live preview and ends it again. A push copies the stored and
 * drafted configurations under the state lock, then builds, validates and serialises the preview
 * document with that lock released. It sends the text with the previously sent one as a base when
 * there is one, and records the new text only after the whole transfer succeeds. The
 * unit-operation lock is held throughout, so the preview state read before the transfer belongs to
 * the same operation as the one written after it.
 */
#include "config/preview_commands.hpp"

#include "config/config_text.hpp"
#include "config/rebase.hpp"
#include "config/stepwise.hpp"
#include "config/validate.hpp"
#include "units/unit_ref.hpp"

namespace korven::app {

// Only fields that carry meaning for the status are written, so an unsupported answer has nothing
// but its status.
nlohmann::ordered_json to_json(const PreviewAnswer& a) {
  nlohmann::ordered_json j;
  switch (a.status) {
    case PreviewAnswer::Status::Live:
      j["status"] = "live";
      j["preset"] = a.preset;
      j["sent"] = a.sent;
      j["size"] = a.size;
      break;
    case PreviewAnswer::Status::Unsupported:
      j["status"] = "unsupported";
      break;
    case PreviewAnswer::Status::Invalid:
      j["status"] = "invalid";
      break;
    case PreviewAnswer::Status::TooLarge:
      j["status"] = "too_large";
      j["size"] = a.size;
      j["max"] = kPreviewMaxBytes;
      break;
  }
  return j;
}

namespace {

PreviewAnswer only(PreviewAnswer::Status s) {
  PreviewAnswer a;
  a.status = s;
  return a;
}

}  // namespace

namespace commands {

Result<PreviewAnswer, AppError> preview_push(const AppState& state, std::uint8_t preset) {
  auto unit_op = lock_unit_op_unless_updating(state);
  if (!unit_op) return Err{std::move(unit_op).error()};
  std::optional<UnitRef> unit;
  config::Config stored;
  config::Config draft;
  {
    auto inner = state.lock();
    if (auto check = inner->editing_selected(); !check) return Err{std::move(check).error()};
    // A missing preview capability is a normal answer with a status of its own, not an error.
    if (!inner->capabilities || !(inner->capabilities->flags & cap::preview))
      return only(PreviewAnswer::Status::Unsupported);
    if (!inner->stored || !inner->draft) return Err{AppError::not_connected()};
    unit = selected_unit(*inner);
    if (!unit) return Err{AppError::not_connected()};
    stored = *inner->stored;
    draft = *inner->draft;
  }

  // Checked with the default limits: the unit checks a preview as it checks what it stores.
  const config::Config doc = config::preview_of(stored, draft, preset);
  if (!config::validate(doc).errors.empty()) return only(PreviewAnswer::Status::Invalid);
  auto toml = config::to_toml(doc);
  if (!toml) return Err{AppError::config(std::move(toml).error())};
  const std::string& text = *toml;
  // The limit itself still fits: 98304 bytes are sent, 98305 give TooLarge with the actual size.
  if (text.size() > kPreviewMaxBytes) {
    PreviewAnswer a = only(PreviewAnswer::Status::TooLarge);
    a.size = text.size();
    return a;
  }

  std::optional<std::string> base;
  {
    auto inner = state.lock();
    if (!bound_client(*inner, *unit)) return Err{AppError::not_connected()};
    // The same text for the same preset is already playing, so nothing is transferred and sent is
    // 0.
    if (inner->preview_live && inner->last_preview_text == text && inner->previewed_preset == preset)
      return PreviewAnswer{PreviewAnswer::Status::Live, preset, 0, text.size()};
    // Taken out first: a push that fails leaves no base behind, and the next one goes whole.
    base = std::exchange(inner->last_preview_text, std::nullopt);
  }

  // This is a view into base, which is why base is declared outside the locked block and must stay
  // unchanged while the view is in use.
  std::optional<ByteView> last;
  if (base) last = as_bytes(*base);
  // Presets 0 and 1 are both applied as 1, and 5 stays 5. The state below records the number as
  // given, so a push for 1 after one for 0 is sent again even if the text is equal.
  const std::uint8_t apply = preset < 2 ? 1 : preset;
  auto sent = stepwise(state, *unit, PreviewSend::make(as_bytes(text), last, true, apply));

  auto inner = state.lock();
  // The preview state belongs to the unit the push went to; another one selected meanwhile keeps its own.
  const bool still_selected = bound_client(*inner, *unit) != nullptr;
  if (!sent) {
    if (still_selected) inner->preview_live = false;
    return Err{std::move(sent).error()};
  }
  // The unit took the push, so the answer is still Live, but nothing is recorded in the state of
  // whichever unit is selected now.
  if (!still_selected) return PreviewAnswer{PreviewAnswer::Status::Live, preset, *sent, text.size()};
  inner->last_preview_text = text;
  inner->preview_live = true;
  inner->previewed_preset = preset;
  inner->preview_sent_at = instant_of(*state.clock);
  return PreviewAnswer{PreviewAnswer::Status::Live, preset, *sent, text.size()};
}

Result<Unit, AppError> preview_stop(const AppState& state) {
  auto unit_op = state.lock_unit_op();
  auto inner = state.lock();
  // Stopping when no preview is live succeeds without contacting the unit.
  if (!inner->preview_live) return Unit{};
  // The last text stays as a base for the next push, while the cleared flag makes that push go out
  // even if its text is unchanged.
  inner->preview_live = false;
  if (!inner->client) return Err{AppError::not_connected()};
  if (auto ended = inner->client->preview_end(); !ended)
    return Err{AppError::device(std::move(ended).error())};
  return Unit{};
}

}  // namespace commands
}  // namespace korven::app
