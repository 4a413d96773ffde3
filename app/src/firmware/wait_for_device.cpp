// Waiting for the unit to come back on USB after its restart, and taking it up as the selected unit.
#include "firmware/job.hpp"
#include "live/bridge_sync.hpp"
#include "units/unit_id.hpp"
#include "units/usb_watch.hpp"
#include "util/str_cat.hpp"

namespace korven::app::firmware {
namespace {

// With a known serial only that unit; without one, only a unit that was not there when the job's unit
// left: another open unit must never be taken for it (nor flashed, nor reported as its version).
bool may_be_it(const Returning& returning, std::string_view id, std::string_view serial) {
  if (returning.serial && !returning.serial->empty()) return serial == *returning.serial;
  return !returning.there_before.contains(std::string(id));
}

struct Attempt {
  bool done = false;
  std::optional<AppError> failure;  // retried until the limit
  std::optional<AppError> fatal;    // ends the wait at once
};

Attempt taken() {
  return Attempt{true, std::nullopt, std::nullopt};
}
Attempt retry(AppError e) {
  return Attempt{false, std::move(e), std::nullopt};
}
Attempt give_up(AppError e) {
  return Attempt{false, std::nullopt, std::move(e)};
}

Attempt attempt(Job& job, const Returning& returning) {
  const AppState& state = job.state;
  {
    auto inner = state.lock();
    for (const ParkedDevice& p : inner->parked) {
      if (!p.id.starts_with("usb:") || !may_be_it(returning, p.id, p.serial)) continue;
      const std::string id = p.id;
      if (auto selected = inner->select_device(id); !selected) return give_up(std::move(selected).error());
      usb_watch::remember_selection(*inner);
      (void)sync_bridge(*inner);
      job.unit = *selected_unit(*inner);
      return taken();
    }
  }

  std::vector<HidCandidate> found;
  if (auto listed = enumerate(*state.hid)) found = std::move(listed).value();

  std::optional<HidCandidate> chosen;
  {
    auto inner = state.lock();
    for (const HidCandidate& c : found) {
      const std::string id = unit_id::usb(c.path);
      if (inner->has_device(id) || !may_be_it(returning, id, c.serial)) continue;
      chosen = c;
      break;
    }
  }
  if (!chosen) return retry(AppError::device(DeviceError::not_found()));

  auto probed = usb_watch::probe(*chosen, *state.hid);
  if (!probed) return retry(std::move(probed).error());

  auto inner = state.lock();
  const std::string id = unit_id::usb(chosen->path);
  if (inner->has_device(id)) return retry(AppError::message("taken up by the USB watch"));
  usb_watch::park_probed(*inner, id, std::move(probed).value());
  // Whatever is selected now (another unit the user chose meanwhile) is parked, not closed.
  if (auto selected = inner->select_device(id); !selected) return give_up(std::move(selected).error());
  usb_watch::remember_selection(*inner);
  (void)sync_bridge(*inner);
  job.unit = *selected_unit(*inner);
  return taken();
}

}  // namespace

Status<AppError> wait_for_device(Job& job, const Returning& returning) {
  const AppState& state = job.state;
  set(state, Phase{"waiting_device"});
  const std::uint64_t start = state.clock->now_us();
  while (true) {
    Attempt a = attempt(job, returning);
    if (a.done) return Unit{};
    if (a.fatal) return Err{std::move(*a.fatal)};
    const std::string last = a.failure->display();
    if (state.clock->now_us() - start >= kReturnLimitS * kSecondUs)
      return Err{AppError::message(
          str_cat({"The device did not come back within ", std::to_string(kReturnLimitS), " s: ", last}))};
    state.clock->sleep_us(kReturnPollUs);
  }
}

}  // namespace korven::app::firmware
