/*
 * Keeps the shared firmware record in step with the update thread and closes it on each outcome.
 * run chooses the HID or BOOTSEL path, then ends in finish with the version verify returned, in
 * fail for a returned error, or in abandon for an exception. leave belongs before the unit
 * restarts and verify after it is reachable again. These functions take the state lock themselves,
 * so a caller must not already hold it.
 */
#include <algorithm>
#include <cstdio>

#include "firmware/job.hpp"
#include "link/hid_device.hpp"
#include "units/unit_id.hpp"

namespace korven::app::firmware {
namespace {

// Needs the state lock held. The phase is left as it was and copied to failed_in, so the record
// still shows where the update ended.
void close_failed(FirmwareJob& job, std::string text) {
  job.failed_in = job.phase;
  job.running = false;
  job.done = true;
  job.ok = false;
  job.message = std::move(text);
}

}  // namespace

void set(const AppState& state, Change change) {
  auto inner = state.lock();
  FirmwareJob& job = inner->firmware;
  if (const auto* phase = std::get_if<Phase>(&change)) job.phase = std::string(phase->word);
  // Capped at the recorded image size, so progress cannot pass the total.
  if (const auto* sent = std::get_if<Sent>(&change)) job.sent = std::min(sent->bytes, job.total);
  if (const auto* waited = std::get_if<Waited>(&change)) job.waited_s = waited->seconds;
}

void finish(const AppState& state, const std::string& version_after) {
  auto inner = state.lock();
  FirmwareJob& job = inner->firmware;
  job.running = false;
  job.done = true;
  job.ok = true;
  job.phase = "done";
  job.version_after = version_after;
  // An unchanged version is still a success: ok stays true and only the message tells of it.
  if (job.version_before == version_after)
    job.message = "Version unchanged after update";
  else
    job.message.reset();
}

void fail(const AppState& state, std::string text) {
  auto inner = state.lock();
  close_failed(inner->firmware, std::move(text));
}

void abandon(const AppState& state, std::string text) {
  std::fprintf(stderr, "firmware-update: %s\n", text.c_str());
  auto inner = state.inner->lock_ignoring_poison();
  // A record that is already closed keeps its outcome, so an exception after finish cannot turn a
  // success into a failure.
  if (inner->firmware.running) close_failed(inner->firmware, std::move(text));
}


Returning leave(Job& job) {
  const AppState& state = job.state;
  Returning out;
  // Listed before the lock is taken: enumeration can take a while.
  if (auto found = enumerate(*state.hid))
    for (const HidCandidate& c : *found) out.there_before.insert(unit_id::usb(c.path));

  auto inner = state.lock();
  if (inner->selected_id) out.there_before.insert(*inner->selected_id);
  for (const ParkedDevice& p : inner->parked) out.there_before.insert(p.id);
  // The job's own id must not stay in the set, or the unit would be ruled out when it comes back
  // under the same id.
  out.there_before.erase(job.unit.id);

  if (bound_client(*inner, job.unit)) {
    out.serial = inner->serial;
    inner->disconnect();
  } else {
    // The selection has moved on, so the unit is looked for among the parked ones. The link must
    // match as well as the id, so that a newer connection under the same id is left alone. If
    // nothing matches, the serial stays empty and there_before has to serve.
    auto it = std::find_if(inner->parked.begin(), inner->parked.end(), [&](const ParkedDevice& p) {
      return p.id == job.unit.id && p.client.link() == job.unit.link;
    });
    if (it != inner->parked.end()) {
      out.serial = it->serial;
      inner->parked.erase(it);
    }
  }
  return out;
}

Result<std::string, AppError> verify(Job& job) {
  auto inner = job.state.lock();
  inner->firmware.phase = "verifying";
  auto reenumerating = [](const DeviceEvent& e) {
    return std::holds_alternative<event::Reenumerating>(e.kind);
  };
  if (bound_client(*inner, job.unit)) {
    // Drained before the erase, so that restart events this brings into the list are removed too.
    inner->drain_device_events();
    std::erase_if(inner->events, reenumerating);
  } else {
    for (ParkedDevice& p : inner->parked)
      if (p.id == job.unit.id && p.client.link() == job.unit.link) std::erase_if(p.events, reenumerating);
  }
  Client* client = open_client(*inner, job.unit);
  if (!client) return Err{AppError::not_connected()};
  auto version = client->version();
  if (!version) return Err{AppError::device(std::move(version).error())};
  return std::move(version->firmware);
}

void run(Job job) {
  const AppState state = job.state;
  try {
    auto result = job.method == Method::Hid ? run_hid(job) : run_bootsel(job);
    if (result)
      finish(state, *result);
    else
      fail(state, result.error().display());
  } catch (const Stopped&) {
    // Stopped does not derive from std::exception, so without its own handler it would be reported
    // as an internal error.
    abandon(state, "The update was stopped: Tobrin was closed");
  } catch (const std::exception& e) {
    abandon(state, std::string("internal error: ") + e.what());
  } catch (...) {
    abandon(state, "internal error");
  }
}

}  // namespace korven::app::firmware
