/*
 * Polls the HID bus, compares it with the units held in the app's state, lets go of what vanished,
 * opens what is new and decides which unit is selected. A pass of look runs let_go_of_missing
 * first, then take_up for interfaces not yet open, which chains probe, park_probed and place.
 * Enumeration and probing run without the state lock, so the state is checked again once the lock
 * is retaken. Failures, notices and the serial awaited back live in inner.watch between passes.
 * The session functions keep one serial on disk, which place consults when a unit appears.
 */
#include "units/usb_watch.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>

#include "config/config_text.hpp"
#include "device/config_read.hpp"
#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"
#include "files/text_file.hpp"
#include "link/hid_device.hpp"
#include "live/bridge_sync.hpp"
#include "osc/mapping.hpp"
#include "state/background_threads.hpp"
#include "state/thread_guard.hpp"
#include "units/small_file.hpp"
#include "units/unit_id.hpp"
#include "util/str_cat.hpp"

namespace korven::app::usb_watch {
namespace {

constexpr std::string_view kSerialKey = "last_selected_serial";

// Virtual, simulated and "stale:" units carry other ids, so the bus scan never counts them as
// missing and their serials are never remembered.
bool is_usb(std::string_view id) {
  return id.starts_with("usb:");
}

// Takes up one interface; none when it is open now (whoever opened it), else the failure.
std::optional<AppError> take_up(const AppState& state, const HidCandidate& candidate, const std::string& id) {
  auto unit_op = state.lock_unit_op();  // no probe while a command runs a long unit operation
  // This first check spares a probe of a unit already open. The lock lasts for this statement
  // only, so the state stays reachable during the slow probe below.
  if (state.lock()->has_device(id)) return std::nullopt;

  auto probed = probe(candidate, *state.hid);
  if (!probed) return std::move(probed).error();

  auto inner = state.lock();
  if (inner->has_device(id)) return std::nullopt;  // opened meanwhile: the new client closes here
  // Copied before the move below empties the probed version, because place still needs it.
  const std::string serial = probed->version.serial;
  park_probed(*inner, id, std::move(probed).value());
  // While a firmware update runs the unit is parked but the selection stays as it is.
  if (!inner->firmware.running) place(*inner, id, serial);
  (void)sync_bridge(*inner);
  return std::nullopt;
}

// True when switching away loses nothing: the draft equals what the unit stores and no edit is
// still on its way into it.
bool clean(const Inner& inner) {
  return inner.draft == inner.stored && !inner.edit_pending;
}

}  // namespace

Result<Probed, AppError> probe(const HidCandidate& candidate, HidBackend& hid) {
  auto device = HidDevice::open(candidate, hid);
  if (!device) return Err{AppError::device(std::move(device).error())};
  return probe(Client(std::move(device).value()));
}

// Any failing step returns early and destroys the client, which was moved in, so a half-read unit
// is never parked. The stored text arrives in steps, and finish is called only after a step has
// reported the end.
Result<Probed, AppError> probe(Client client) {
  auto caps = client.capabilities();
  if (!caps) return Err{AppError::device(std::move(caps).error())};
  auto version = client.version();
  if (!version) return Err{AppError::device(std::move(version).error())};
  (void)client.set_control_events(true);
  auto read = ConfigRead::begin(client, caps->config_max_bytes);
  if (!read) return Err{AppError::device(std::move(read).error())};
  while (true) {
    auto done = read->step(client);
    if (!done) return Err{AppError::device(std::move(done).error())};
    if (*done) break;
  }
  auto text = read->finish();
  if (!text) return Err{AppError::device(std::move(text).error())};
  auto parsed = config::parse_lenient(*text);
  if (!parsed) return Err{AppError::config(std::move(parsed).error())};
  return Probed{std::move(client), *caps, std::move(version).value(), std::move(parsed).value()};
}

// The draft is copied from the read configuration before the stored one takes it by move;
// initializers run in the order written, so both start equal and the unit has no edits.
void park_probed(Inner& inner, const std::string& id, Probed probed) {
  osc::MappingEngine engine(inner.served_mapping());
  inner.parked.push_back(ParkedDevice{
      .id = id,
      .client = std::move(probed.client),
      .serial = std::move(probed.version.serial),
      .draft = probed.read.config,
      .stored = std::move(probed.read.config),
      .notices = std::move(probed.read.notices),
      .events = {},
      .engine = std::move(engine),
      .leds = {},
      .back_off_until = std::nullopt,
      .capabilities = probed.capabilities,
  });
}

// The count is clamped to the last index: 0 gives 1 s, 2 gives 4 s, and 3 or 7 both give 5 s.
std::chrono::seconds retry_delay(std::uint32_t failed_before) {
  static constexpr std::chrono::seconds kDelays[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                     std::chrono::seconds(4), std::chrono::seconds(5)};
  return kDelays[std::min<std::size_t>(failed_before, std::size(kDelays) - 1)];
}

Status<std::string> spawn(const AppState& state) {
  state.lock()->watch.running = true;
  try {
    // The thread gets its own copy of the state handle, so it does not depend on the caller's
    // reference living on.
    background_threads().start("usb-watch", [state](std::stop_token stop) {
      run_guarded("usb-watch", [&] {
        const auto every = std::chrono::duration_cast<std::chrono::microseconds>(kPassEvery).count();
        while (!stop.stop_requested()) {
          look(state);
          // Sleeps on the app's clock, 500000 microseconds a pass; a false answer means a stop was
          // asked for and ends the loop.
          if (!sleep_unless_stopped(*state.clock, static_cast<std::uint64_t>(every), stop)) break;
        }
      });
    });
  } catch (const std::system_error&) {
    return Err{std::string("the USB watch thread could not be started")};
  }
  return Unit{};
}

void look(const AppState& state) {
  if (state.lock()->firmware.running) return;

  auto found = enumerate(*state.hid);  // no lock: enumeration can take a while
  if (!found) return;
  // Kept index for index with the found candidates, since the second loop pairs ids[i] with
  // (*found)[i]; the set built from it serves only the lookups.
  std::vector<std::string> ids;
  for (const HidCandidate& c : *found) ids.push_back(unit_id::usb(c.path));
  const std::set<std::string> present(ids.begin(), ids.end());

  {
    auto inner = state.lock();
    // Asked again because an update may have started during the unlocked enumeration.
    if (inner->firmware.running) return;
    const bool let_go = let_go_of_missing(*inner, present);
    // A unit that was pulled out loses its failure count, so plugging it in again starts over at a
    // wait of 1 s.
    std::erase_if(inner->watch.failures, [&](const auto& entry) { return !present.contains(entry.first); });
    inner->watch.seen_ids = ids;
    if (let_go) (void)sync_bridge(*inner);
  }

  for (std::size_t i = 0; i < found->size(); ++i) {
    const std::string& id = ids[i];
    {
      // The lock is scoped to this check, because take_up locks the state itself.
      auto inner = state.lock();
      if (inner->has_device(id)) continue;
      auto failed = inner->watch.failures.find(id);
      // A retry time equal to now counts as due, which is what lets rescan work by setting it to
      // now.
      if (failed != inner->watch.failures.end() && failed->second.retry_at > instant_of(*state.clock))
        continue;
    }

    std::optional<AppError> failure = take_up(state, (*found)[i], id);

    auto inner = state.lock();
    if (!failure) {
      inner->watch.failures.erase(id);
      continue;
    }
    const ErrorView view = failure->view();
    Failure& entry = inner->watch.failures[id];
    // Read before the entry is replaced. A new entry starts at 0: the first failure waits 1 s and
    // stores 1, the second waits 2 s and stores 2.
    const std::uint32_t before = entry.attempts;
    entry = Failure{view.message, view.code, view.detail, instant_of(*state.clock) + retry_delay(before),
                    before + 1};
  }

  // Set only at the end of a full pass; a pass cut short by a firmware update or a failed
  // enumeration leaves it untouched.
  state.lock()->watch.scanned = true;
}

bool let_go_of_missing(Inner& inner, const std::set<std::string>& present) {
  // Collected first, because letting a unit go can change the parked list being walked.
  std::vector<std::string> missing;
  auto consider = [&](const std::string& id) {
    if (is_usb(id) && !present.contains(id)) missing.push_back(id);
  };
  for (const ParkedDevice& p : inner.parked) consider(p.id);
  if (inner.selected_id) consider(*inner.selected_id);

  for (const std::string& id : missing) {
    // Name, selection and serial are taken before unplugged runs, since the unit may be gone from
    // the state afterwards.
    std::string name = name_of(inner, id);
    const bool was_selected = inner.selected_id == id;
    const std::string serial = was_selected ? inner.serial.value_or("") : "";
    auto kept = inner.unplugged(id);
    if (!kept) continue;
    // Remembered so that this unit, plugged in again, is selected again.
    if (was_selected && !*kept && !serial.empty()) inner.watch.returning_serial = serial;
    notice(inner, *kept ? "kept" : "gone", std::move(name), "");
  }
  return !missing.empty();
}

// Settles three cases in order: a returning unit whose stale self is selected, one whose stale
// self is parked, and a unit without kept edits. An empty serial matches nothing, so such a unit
// can only fill a replaceable selection.
void place(Inner& inner, const std::string& id, const std::string& serial) {
  // The unit returned while its unplugged self is selected: it takes the kept edits.
  if (inner.selected_id && unit_id::is_stale(*inner.selected_id) && !serial.empty() &&
      inner.serial == serial) {
    if (inner.select_device(id)) (void)inner.adopt_stale();
    return;
  }

  if (!serial.empty()) {
    auto twin = std::find_if(inner.parked.begin(), inner.parked.end(), [&](const ParkedDevice& p) {
      return unit_id::is_stale(p.id) && p.serial == serial;
    });
    if (twin != inner.parked.end()) {
      // Moved out before the erase, and the fresh unit is searched for after it, because erasing
      // invalidates iterators. Only draft and notices carry over; the stored configuration stays
      // the one just read from the unit.
      ParkedDevice stale = std::move(*twin);
      inner.parked.erase(twin);
      auto fresh = std::find_if(inner.parked.begin(), inner.parked.end(),
                                [&](const ParkedDevice& p) { return p.id == id; });
      if (fresh != inner.parked.end()) {
        fresh->draft = std::move(stale.draft);
        fresh->notices = std::move(stale.notices);
      }
    }
  }

  const bool replaceable = !inner.selected_id || *inner.selected_id == unit_id::kVirtual ||
                           inner.selected_id->starts_with("sim:") || unit_id::is_stale(*inner.selected_id);
  // Taken before the selection changes, since it describes the unit being left.
  const bool was_clean = clean(inner);
  bool wanted = false;
  if (!serial.empty()) {
    const bool returning = inner.watch.returning_serial == serial;
    // A known serial may take the selection even from another USB unit, but only when that one has
    // no edits.
    wanted = was_clean && (returning || inner.session.last_selected_serial == serial);
    if (returning) inner.watch.returning_serial.reset();
  }
  if (!replaceable && !wanted) return;

  const bool had_selection = inner.selected_id.has_value();
  const std::string previous = had_selection ? name_of(inner, *inner.selected_id) : std::string();
  if (!inner.select_device(id)) return;
  // The two outcomes exclude each other: a filled empty selection is remembered, and leaving
  // unsaved edits queues a notice naming both units.
  if (!had_selection) {
    remember_taken_up(inner);
  } else if (!was_clean) {
    notice(inner, "switched", name_of(inner, id), previous);
  }
}

std::string name_of(const Inner& inner, std::string_view id) {
  std::string serial;
  std::string device_name;
  // The selected unit's data sits directly in Inner, the others' in the parked list, hence two
  // lookups.
  if (inner.selected_id == id) {
    serial = inner.serial.value_or("");
    if (inner.stored) device_name = inner.stored->device.name;
  } else {
    for (const ParkedDevice& p : inner.parked) {
      if (p.id != id) continue;
      serial = p.serial;
      device_name = p.stored.device.name;
      break;
    }
  }
  std::string label = inner.unit_label(serial, device_name);
  return label.empty() ? "KORVEN" : label;
}

void notice(Inner& inner, std::string kind, std::string name, std::string previous) {
  auto& queue = inner.watch.notices;
  while (queue.size() >= WatchState::kNotices) queue.pop_front();
  queue.push_back({std::move(kind), std::move(name), std::move(previous)});
}

// Pending means a unit seen in the last pass is neither open nor waiting out a retry delay.
// Reading the report empties the notice queue, so each notice is delivered once, while failures
// stay.
WatchReport report(Inner& inner, Instant now) {
  WatchReport out;
  out.running = inner.watch.running;
  out.scanned = inner.watch.scanned;
  for (const std::string& id : inner.watch.seen_ids) {
    if (inner.has_device(id)) continue;
    auto failed = inner.watch.failures.find(id);
    if (failed == inner.watch.failures.end() || failed->second.retry_at <= now) {
      out.pending = true;
      break;
    }
  }
  for (const auto& [id, f] : inner.watch.failures) out.failures.push_back({id, f.message, f.code, f.detail});
  out.notices.assign(std::make_move_iterator(inner.watch.notices.begin()),
                     std::make_move_iterator(inner.watch.notices.end()));
  inner.watch.notices.clear();
  return out;
}

void rescan(Inner& inner, Instant now) {
  for (auto& [id, f] : inner.watch.failures) f.retry_at = now;
}

namespace {

// The session in a file's text, or why the text holds none.
Result<Session, std::string> session_of(std::string_view text) {
  auto root = encoding::parse_toml(text);
  if (!root) return Err{root.error().message};
  if (!root->is_table()) return Err{std::string("not a table")};
  const encoding::Node* serial = root->find(kSerialKey);
  // A missing key is a valid empty session; a key of the wrong type is an error.
  if (!serial) return Session{};
  if (!serial->is_string()) return Err{str_cat({"`", kSerialKey, "` is not text"})};
  return Session{serial->text()};
}

}  // namespace

Session load_session(const std::filesystem::path& path) {
  auto text = files::read_text(path);
  if (!text) return {};
  auto session = session_of(*text);
  return session ? std::move(session).value() : Session{};
}

void load_session(Inner& inner) {
  if (!inner.session_path) return;
  // The returned text is the reason the file was not usable; inner.session is replaced only after
  // a successful parse.
  load_data_file(inner, *inner.session_path, [&](std::string_view text) -> std::optional<std::string> {
    auto session = session_of(text);
    if (!session) return std::move(session).error();
    inner.session = std::move(session).value();
    return std::nullopt;
  });
}

// Without a serial the key is left out, which reads back as an empty session.
void save_session(const std::filesystem::path& path, const Session& session) {
  encoding::Node root = encoding::Node::table();
  if (session.last_selected_serial)
    root.put(std::string(kSerialKey), encoding::Node::string(*session.last_selected_serial));
  (void)files::write_text(path, encoding::print_toml(root));
}

void remember_selection(Inner& inner) {
  // An explicit choice ends the wait for an unplugged unit, even when the chosen one is not a USB
  // unit.
  inner.watch.returning_serial.reset();
  if (!inner.selected_id || !is_usb(*inner.selected_id) || !inner.serial || inner.serial->empty()) return;
  // Choosing the same unit again does not rewrite the file.
  if (inner.session.last_selected_serial == *inner.serial) return;
  inner.session.last_selected_serial = *inner.serial;
  if (inner.session_path) save_session(*inner.session_path, inner.session);
}

// An automatic pick is weaker than a choice: it is stored only when no serial is remembered yet
// and no unplugged unit is awaited.
void remember_taken_up(Inner& inner) {
  if (inner.watch.returning_serial && !inner.watch.returning_serial->empty()) return;
  if (!inner.selected_id || !is_usb(*inner.selected_id) || !inner.serial || inner.serial->empty()) return;
  if (inner.session.last_selected_serial) return;
  inner.session.last_selected_serial = *inner.serial;
  if (inner.session_path) save_session(*inner.session_path, inner.session);
}

}  // namespace korven::app::usb_watch
