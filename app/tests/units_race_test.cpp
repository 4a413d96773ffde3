// Unit operations raced against their unit going away: two units on a scripted USB bus with different
// documents, unit A selected; each round runs one operation on A while another thread unplugs A (the page's
// device_unplugged, or the USB watch seeing it gone), at a random moment within the operation's length.
// Whatever the moment, nothing of A's goes to B (no transfer report reaches B, B's record keeps B's
// document and serial), and a success is answered only by a unit that took the operation.
//
// KORVEN_RACE_ROUNDS sets the rounds per operation (default 10, a few seconds per operation).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include "big_config.hpp"
#include "config/draft_commands.hpp"
#include "config/factory_default.hpp"
#include "config/preview_commands.hpp"
#include "config/write_commands.hpp"
#include "firmware_support.hpp"
#include "protocol/commands.hpp"
#include "units/session_commands.hpp"
#include "units/usb_watch.hpp"

namespace korven::app {
namespace {

using testing::ScriptedUnit;
using testing::TestBus;
using Steady = std::chrono::steady_clock;

constexpr const char* kA = "usb:hid-a";
constexpr const char* kB = "usb:hid-b";

int rounds_per_operation() {
  if (const char* env = std::getenv("KORVEN_RACE_ROUNDS")) {
    const int n = std::atoi(env);
    if (n > 0) return n;
  }
  return 10;
}

// The reports that carry or fetch a document or a preview.
bool is_transfer(std::uint8_t c) {
  return c >= cmd::CONFIG_READ_BEGIN && c <= cmd::PREVIEW_END;
}

bool sent_since(const std::vector<std::uint8_t>& log, std::size_t from, std::uint8_t c) {
  return std::find(log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end(), c) !=
         log.end();
}

enum class Op { Commit, CommitSlot, Preview, Reload, Connect };
enum class Unplug { Page, Usb };

const char* name_of(Op op) {
  switch (op) {
    case Op::Commit: return "config_commit";
    case Op::CommitSlot: return "config_commit_slot";
    case Op::Preview: return "preview_push";
    case Op::Reload: return "config_reload";
    case Op::Connect: return "connect";
  }
  return "";
}

// What one run of an operation answered.
struct Outcome {
  bool ok = false;
  std::string code;         // the error view's code when it failed
  std::string draft_name;   // config_reload: the draft's device name it answered
  std::string serial;       // connect: the serial of the unit it answered for
};

class Pair {
 public:
  Pair() {
    state.hid = bus;
    // B first, so that it is taken up and selected; A then joins, parked.
    b = bus->plug("hid-b", "SB");
    usb_watch::look(state);
    a = bus->plug("hid-a", "SA");
    usb_watch::look(state);
    write_document(kB, named(config::factory_default(), "Unit B"));
    // A's document is some 10 KB, so that checking and transferring it take many report exchanges, yet a
    // round stays short (the simulated unit reads its whole document on every identity request).
    config::Config doc = config::factory_default();
    const config::Config big = testing::big_config();
    config::Preset& first = doc.preset[0];
    first = big.preset[0];
    for (std::size_t k = 8; k < first.key.size(); ++k) first.key[k] = doc.preset[1].key[k];
    first.scene.resize(2);
    doc = named(std::move(doc), "Unit A");
    a_size = testing::toml_size(doc);
    write_document(kA, std::move(doc));
    b->log()->clear();
  }

  static config::Config named(config::Config c, std::string name) {
    c.device.name = std::move(name);
    return c;
  }

  void write_document(const char* id, config::Config doc) {
    ASSERT_TRUE(commands::device_select(state, id));
    ASSERT_TRUE(commands::config_set(state, std::move(doc)));
    auto written = commands::config_commit(state);
    ASSERT_TRUE(written) << written.error().view().message;
  }

  // A plugged in, open and selected, B parked; for `connect`, A closed and B selected. Done on the
  // registry itself: asking the units again would only make the rounds slower.
  void prepare(Op op) {
    if (!bus_has_a) {
      bus->plug("hid-a", "SA", a);
      bus_has_a = true;
    }
    if (op == Op::Connect) {
      auto inner = state.lock();
      inner->remove_device(kA);
      ASSERT_TRUE(inner->select_device(kB));
      inner->window_takes_selected();
      return;
    }
    usb_watch::look(state);  // takes A up again
    auto inner = state.lock();
    ASSERT_TRUE(inner->select_device(kA));
    inner->window_takes_selected();
  }

  Outcome run(Op op) {
    Outcome out;
    auto failed = [&](const AppError& e) { out.code = e.view().code; };
    switch (op) {
      case Op::Commit: {
        auto r = commands::config_commit(state);
        if (r) out.ok = true; else failed(r.error());
        break;
      }
      case Op::CommitSlot: {
        auto r = commands::config_commit_slot(state, 1);
        if (r) out.ok = true; else failed(r.error());
        break;
      }
      case Op::Preview: {
        auto r = commands::preview_push(state, 2);
        if (r) out.ok = r->status == PreviewAnswer::Status::Live; else failed(r.error());
        break;
      }
      case Op::Reload: {
        auto r = commands::config_reload(state);
        if (r) {
          out.ok = true;
          out.draft_name = r->config.device.name;
        } else {
          failed(r.error());
        }
        break;
      }
      case Op::Connect: {
        auto r = commands::connect(state, kA);
        if (r) {
          out.ok = true;
          out.serial = r->version.serial;
        } else {
          failed(r.error());
        }
        break;
      }
    }
    return out;
  }

  void unplug_a(Unplug how) {
    if (how == Unplug::Page) {
      (void)commands::device_unplugged(state, kA);  // NoSuchDevice while A is not open yet
      return;
    }
    bus->unplug("hid-a");
    bus_has_a = false;
    usb_watch::look(state);
  }

  // How long the operation runs on its own, for spreading the unplugs over its whole length.
  std::chrono::microseconds length_of(Op op) {
    prepare(op);
    const auto t0 = Steady::now();
    EXPECT_TRUE(run(op).ok) << name_of(op) << " on its own";
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - t0);
    // Every round begins with A freshly taken up, with no preview on it.
    commands::disconnect(state, std::string(kA));
    return took;
  }

  // B as the app holds it, wherever it is.
  void expect_b_intact(const std::string& where) {
    auto inner = state.lock();
    std::optional<std::string> serial;
    std::optional<config::Config> stored, draft;
    if (inner->selected_id == kB) {
      serial = inner->serial;
      stored = inner->stored;
      draft = inner->draft;
    }
    for (const ParkedDevice& p : inner->parked)
      if (p.id == kB) {
        serial = p.serial;
        stored = p.stored;
        draft = p.draft;
      }
    ASSERT_TRUE(inner->has_device(kB)) << where << ": B was closed";
    EXPECT_EQ(serial, std::optional<std::string>("SB")) << where;
    ASSERT_TRUE(stored && draft) << where;
    EXPECT_EQ(stored->device.name, "Unit B") << where;
    EXPECT_EQ(draft->device.name, "Unit B") << where;
  }

  std::shared_ptr<TestBus> bus = std::make_shared<TestBus>();
  AppState state = AppState::make_default();
  std::shared_ptr<ScriptedUnit> a, b;
  bool bus_has_a = true;
  std::size_t a_size = 0;
};

TEST(UnitRace, UnpluggingAMidOperationNeverReachesBNorAnswersSuccessForIt) {
  Pair pair;
  if (::testing::Test::HasFatalFailure()) return;
  const int rounds = rounds_per_operation();
  std::printf("[ race    ] A's document: %zu bytes of TOML\n", pair.a_size);
  std::mt19937 random(45);
  for (Op op : {Op::Commit, Op::CommitSlot, Op::Preview, Op::Reload, Op::Connect}) {
    SCOPED_TRACE(name_of(op));
    const auto length = pair.length_of(op);
    std::uniform_int_distribution<std::int64_t> moment(0, length.count() * 5 / 4);
    int succeeded = 0;
    for (int round = 0; round < rounds; ++round) {
      const Unplug how = round % 2 == 0 ? Unplug::Page : Unplug::Usb;
      const std::string where = std::string(name_of(op)) + " round " + std::to_string(round) +
                                (how == Unplug::Page ? " (device_unplugged)" : " (USB)");
      pair.prepare(op);
      if (::testing::Test::HasFatalFailure()) return;
      pair.b->log()->clear();
      const std::size_t a_from = pair.a->log()->size();
      const auto delay = std::chrono::microseconds(moment(random));

      std::atomic<bool> started = false;
      Outcome outcome;
      std::thread worker([&] {
        started = true;
        outcome = pair.run(op);
      });
      while (!started) std::this_thread::yield();
      std::this_thread::sleep_for(delay);
      pair.unplug_a(how);
      worker.join();

      const std::vector<std::uint8_t> b_log = *pair.b->log();
      EXPECT_TRUE(std::none_of(b_log.begin(), b_log.end(), is_transfer)) << where << ": a transfer reached B";
      pair.expect_b_intact(where);

      if (outcome.ok) {
        ++succeeded;
        const std::vector<std::uint8_t>& a_log = *pair.a->log();
        switch (op) {
          case Op::Commit:
          case Op::CommitSlot:
            EXPECT_TRUE(sent_since(a_log, a_from, cmd::CONFIG_COMMIT)) << where << ": success without A's commit";
            break;
          case Op::Preview:
            EXPECT_TRUE(sent_since(a_log, a_from, cmd::PREVIEW_APPLY)) << where << ": success without A's apply";
            break;
          case Op::Reload:
            EXPECT_EQ(outcome.draft_name, "Unit A") << where;
            break;
          case Op::Connect:
            EXPECT_EQ(outcome.serial, "SA") << where;
            EXPECT_TRUE(sent_since(a_log, a_from, cmd::CONFIG_READ_BEGIN)) << where;
            break;
        }
      } else {
        EXPECT_TRUE(outcome.code == "not_connected" || outcome.code == "selection_moved" ||
                    outcome.code == "device_not_found" || outcome.code == "no_such_device" ||
                    outcome.code == "device_lost")
            << where << ": " << outcome.code;
      }
    }
    std::printf("[ race    ] %s: %d rounds, %d answered success, unplugged within %lld ms of the start\n",
                name_of(op), rounds, succeeded, static_cast<long long>(length.count() * 5 / 4000));
  }
}

}  // namespace
}  // namespace korven::app
