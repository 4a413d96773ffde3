// Stepwise transfers, writes of the whole draft or one preset, commit_all and previews, on scripted units.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "big_config.hpp"
#include "config/config_text.hpp"
#include "config/draft_commands.hpp"
#include "config/factory_default.hpp"
#include "config/preview_commands.hpp"
#include "config/rebase.hpp"
#include "config/stepwise.hpp"
#include "config/write_commands.hpp"
#include "dispatch/answer.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"
#include "units/session_commands.hpp"
#include "unit_fixture.hpp"
#include "units_support.hpp"

namespace korven::app {
namespace {

using testing::open_sim;
using testing::reply_to;
using testing::ScriptedUnit;

// Scripts answer with a raw status byte, so the enum has to be cast before it goes into reply_to.
constexpr std::uint8_t st(ReplyStatus s) {
  return static_cast<std::uint8_t>(s);
}

// std::count returns a signed number; the cast lets the tests compare it with unsigned values such
// as 0u without mixing signs.
std::size_t count(const std::vector<std::uint8_t>& log, std::uint8_t cmd) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), cmd));
}

// Both helpers need a selected unit, since unit() and edit() dereference what the state holds
// without asking first.
struct Fixture : testing::UnitFixture {
  // Returns a copy. The lock is a temporary that ends with this statement, so the caller can start
  // a transfer without holding it.
  UnitRef unit() { return *selected_unit(*state.lock()); }
  // Changes a copy and hands it over through config_set, the way the page does, so the draft goes
  // through the real command. The lock taken for the copy is gone by the time config_set runs. A
  // failed ASSERT here leaves only edit, not the calling test.
  void edit(const std::function<void(config::Config&)>& change) {
    config::Config c = *state.lock()->draft;
    change(c);
    ASSERT_TRUE(commands::config_set(state, std::move(c)));
  }
};

// Answers the write's reports itself (accepting anything) so texts of any content can be sent.
void accept_writes(ScriptedUnit& unit, std::function<std::optional<Frame>(const Frame&)> commit) {
  // The same callback answers both the commit and the later confirmation polls, so it has to look
  // at r.cmd when the two need different answers. Other reports return nothing and are left to the
  // scripted unit.
  unit.script = [commit = std::move(commit)](const Frame& r) -> std::optional<Frame> {
    if (r.cmd == cmd::CONFIG_WRITE_BEGIN || r.cmd == cmd::CONFIG_WRITE_CHUNK) return reply_to(r, 0);
    if (r.cmd == cmd::CONFIG_COMMIT || r.cmd == cmd::CONFIRM) return commit(r);
    return std::nullopt;
  };
}

// Lengths on both sides of the chunk limit: 55 bytes still fit in one chunk, 56 need a second that
// carries 1 byte, and 111 make 55 + 55 + 1.
TEST(Stepwise, WritesInChunksOfAtMost55Bytes) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 1}, {55, 1}, {56, 2}, {111, 3}};
  for (auto [length, chunks] : cases) {
    Fixture f;
    ScriptedUnit* unit = f.open_scripted();
    std::vector<std::size_t> sizes;
    unit->script = [&](const Frame& r) -> std::optional<Frame> {
      // Byte 4 of a chunk's payload is the number of text bytes it carries; the checks below
      // compare it with the expected remainder.
      if (r.cmd == cmd::CONFIG_WRITE_CHUNK) sizes.push_back(r.payload[4]);
      if (r.cmd == cmd::CONFIG_WRITE_BEGIN || r.cmd == cmd::CONFIG_WRITE_CHUNK) return reply_to(r, 0);
      if (r.cmd == cmd::CONFIG_COMMIT) return reply_to(r, 0, {1});
      return std::nullopt;
    };
    auto written = write_config_stepwise(f.state, f.unit(), std::string(length, 'x'));
    ASSERT_TRUE(written) << length;
    EXPECT_TRUE(*written) << "the commit's reenumerates byte";
    EXPECT_EQ(sizes.size(), chunks) << length;
    // The last chunk carries what the full ones before it left: for 111 bytes in 3 chunks, 111 -
    // 55 * 2 = 1.
    EXPECT_EQ(sizes.back(), length - 55 * (chunks - 1)) << length;
  }
}

// A commit answered with Pending makes the transfer poll CONFIRM until the state byte leaves 1.
// State 2 is success; each of the other end states has its own message.
TEST(Stepwise, ConfirmationOnTheUnit) {
  struct Case {
    const char* what;
    std::uint8_t state_after;  // the answered state once the user acts
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"confirmed", 2, std::nullopt},
      {"declined", 3, "Cancelled on KORVEN"},
      {"no answer", 4, "No answer on KORVEN within 30 s"},
      {"withdrawn", 5, "The question on KORVEN was withdrawn"},
  };
  for (const Case& c : cases) {
    Fixture f;
    ScriptedUnit* unit = f.open_scripted();
    // Taken before the transfer begins, so the 3 s below also cover the time the write itself
    // takes on the fixture's clock.
    const std::uint64_t start = f.clock->now_us();
    // One script plays both sides of the question: Pending for the commit, then for each poll a
    // state that depends on the clock. The waiting state is written as std::uint8_t{1} because a
    // plain 1 would make the conditional an int, which cannot be narrowed inside the braces.
    accept_writes(*unit, [&](const Frame& r) -> std::optional<Frame> {
      if (r.cmd == cmd::CONFIG_COMMIT) return reply_to(r, st(ReplyStatus::Pending));
      // The user answers 3 s after the question.
      const bool answered = f.clock->now_us() - start >= 3'000'000;
      // state, action, remaining ms (16-bit), result status, reenumerates
      return reply_to(r, 0, {answered ? c.state_after : std::uint8_t{1}, 1, 0, 0, 0, 1});
    });
    auto written = write_config_stepwise(f.state, f.unit(), "schema_version = 1\n");
    const auto& log = *unit->log();
    if (!c.error) {
      ASSERT_TRUE(written) << written.error().view().message;
      EXPECT_TRUE(*written);
      // The answer comes after 3 s and about 30 polls, so they are roughly 100 ms apart. The range
      // leaves room for the time used before the first poll and for rounding at the end.
      EXPECT_GE(count(log, cmd::CONFIRM), 29u);
      EXPECT_LE(count(log, cmd::CONFIRM), 32u);
    } else {
      ASSERT_FALSE(written) << c.what;
      EXPECT_EQ(written.error().view().message, *c.error) << c.what;
    }
    // Holds for all four outcomes: once the unit has taken the commit and asked its question, the
    // transfer does not send an abort, even when the answer is no.
    EXPECT_EQ(count(log, cmd::CONFIG_ABORT), 0u) << c.what;
  }
}

// Whichever step the unit refuses, the transfer tells it to drop what it has received so far, and
// the caller still gets the device's error rather than the result of the abort.
TEST(Stepwise, AFailedChunkOrCommitIsAborted) {
  for (std::uint8_t failing : {cmd::CONFIG_WRITE_CHUNK, cmd::CONFIG_COMMIT}) {
    Fixture f;
    ScriptedUnit* unit = f.open_scripted();
    unit->script = [&](const Frame& r) -> std::optional<Frame> {
      // Tested first, because the list below also accepts CONFIG_WRITE_CHUNK and would otherwise
      // hide the failure.
      if (r.cmd == failing) return reply_to(r, st(ReplyStatus::FlashError));
      if (r.cmd == cmd::CONFIG_WRITE_BEGIN || r.cmd == cmd::CONFIG_WRITE_CHUNK || r.cmd == cmd::CONFIG_ABORT)
        return reply_to(r, 0);
      return std::nullopt;
    };
    // 60 bytes make two chunks, 55 and 5, so a refusal of the first one comes while text is still
    // left to send.
    auto written = write_config_stepwise(f.state, f.unit(), std::string(60, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), AppError::Kind::Device);
    // The abort is the last report in the log, so no chunk or commit follows it.
    EXPECT_EQ(unit->log()->back(), cmd::CONFIG_ABORT);
  }
}

// The lock is let go between two exchanges, and a thread that waits for it then takes it: the page's
// commands and the pump go on while a long transfer runs.
TEST(Stepwise, AThreadWaitingForTheLockGetsInBeforeTheTransferEnds) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  constexpr int kChunks = 100;
  int chunks = 0;  // counted and read under the state lock
  // Written by the waiter under the lock and read here after join, so the two threads never touch
  // it at once.
  int chunks_when_in = 0;
  std::thread waiter;
  accept_writes(*unit, [](const Frame& r) { return reply_to(r, 0, {0}); });
  // Takes the accepting script back out so that the one installed next can wrap it, adding the
  // thread start and passing each report on.
  auto accept = std::move(unit->script);
  unit->script = [&](const Frame& r) -> std::optional<Frame> {
    // The && keeps the counter to chunks only; the thread starts once, at the second chunk, when
    // the transfer is under way with 98 chunks still to go.
    if (r.cmd == cmd::CONFIG_WRITE_CHUNK && ++chunks == 2) {
      // Inside a step, under the lock: the waiter blocks until the transfer lets it in.
      waiter = std::thread([&] {
        auto inner = f.state.lock();
        chunks_when_in = chunks;
      });
      // Holds this step until the waiter is really queued for the lock. Without it the thread
      // might start late and the test would measure the scheduler instead. The 10 s limit keeps a
      // broken wait from hanging the run.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (f.state.inner->waiting() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }
    return accept(r);
  };
  auto written = write_config_stepwise(f.state, f.unit(), std::string(kChunks * 55, 'x'));
  // Joined before any ASSERT can return from the test: destroying a thread that is still joinable
  // ends the whole process.
  waiter.join();
  ASSERT_TRUE(written) << written.error().view().message;
  EXPECT_EQ(chunks, kChunks);
  // At least 2, because the waiter starts while the second chunk holds the lock. Fewer than 100
  // shows that it got in between two steps.
  EXPECT_GE(chunks_when_in, 2);
  EXPECT_LT(chunks_when_in, kChunks) << "the waiting thread got the lock only once the transfer had ended";
}

TEST(Stepwise, AChangedSelectionStopsTheTransferSilently) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  // The script runs with the lock already held by the stepping thread, so it changes the state
  // through this reference instead of locking again.
  Inner& inner = f.raw_inner();
  int chunks = 0;
  unit->script = [&](const Frame& r) -> std::optional<Frame> {
    // Runs inside a step, under the state lock the stepping thread holds: as if the USB watch had selected
    // another unit between this step and the next.
    if (r.cmd == cmd::CONFIG_WRITE_CHUNK && ++chunks == 2) inner.selected_id = "usb:b";
    if (r.cmd == cmd::CONFIG_WRITE_BEGIN || r.cmd == cmd::CONFIG_WRITE_CHUNK) return reply_to(r, 0);
    return std::nullopt;
  };
  // 500 bytes would take 10 chunks, so stopping after 2 is clearly an early end and not the end of
  // the text.
  auto written = write_config_stepwise(f.state, f.unit(), std::string(500, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().view().code, "not_connected");
  EXPECT_EQ(chunks, 2);
  // Silent towards the unit as well: the last report is the second chunk, with no abort after it.
  EXPECT_EQ(unit->log()->back(), cmd::CONFIG_WRITE_CHUNK);
}

// The unit can change its playing preset by itself, so the commit asks for its status and puts
// that number in the document. Draft and stored both take it; otherwise the draft would look dirty
// straight after a successful write.
TEST(Writing, CommitFollowsThePlayingPresetAndRecordsWhatWasWritten) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  unit->script = [](const Frame& r) -> std::optional<Frame> {
    if (r.cmd != cmd::GET_STATUS) return std::nullopt;
    // Only byte 0 matters here; the other 15 stay zero to give the status a full-length payload.
    Bytes p(16, 0);
    p[0] = 5;  // the unit plays preset 5
    return reply_to(r, 0, p);
  };
  f.edit([](config::Config& c) { c.preset[0].name = "First"; });
  auto commit = commands::config_commit(f.state);
  ASSERT_TRUE(commit) << commit.error().view().message;
  EXPECT_FALSE(commit->reenumerating);
  EXPECT_EQ(answer_text(*commit), "{\"reenumerating\":false}");
  auto after = commands::config_get(f.state);
  EXPECT_FALSE(after->dirty);
  EXPECT_EQ(after->config.device.active_preset, 5);
  EXPECT_EQ(f.state.lock()->stored->device.active_preset, 5);
}

TEST(Writing, RefusalsSendNothing) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  f.edit([](config::Config& c) { c.device.name = ""; });  // E04
  auto invalid = commands::config_commit(f.state);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().view().code, "invalid");
  // Parameters are text, so the number of problems is compared as "1".
  EXPECT_EQ(invalid.error().view().params.at("count"), "1");

  // Capacity just short of the text plus the unit's reserve.
  f.edit([](config::Config& c) { c.device.name = "Big"; });
  // Measured after the rename, since the name's length is part of the text being counted.
  const std::size_t length = config::to_toml(*f.state.lock()->draft)->size();
  // The unit must keep 1024 bytes free beside the text. With length + 1023 the text itself fits
  // but the reserve is one byte short, so the commit is refused.
  f.state.lock()->capabilities->config_max_bytes = static_cast<std::uint32_t>(length + 1023);
  auto large = commands::config_commit(f.state);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().view().code, "too_large");
  EXPECT_NE(large.error().view().message.find("come to " + std::to_string(length) + " bytes"),
            std::string::npos);
  EXPECT_TRUE(large.error().view().params.empty());
  EXPECT_EQ(count(*unit->log(), cmd::CONFIG_WRITE_BEGIN), 0u);

  // Exactly the reserve left free: written.
  f.state.lock()->capabilities->config_max_bytes = static_cast<std::uint32_t>(length + 1024);
  EXPECT_TRUE(commands::config_commit(f.state));
  // This is the first begin in the log, so neither of the two refusals above started a transfer.
  EXPECT_EQ(count(*unit->log(), cmd::CONFIG_WRITE_BEGIN), 1u);

  // Capacity 0: the unit did not say, nothing to check against.
  f.edit([](config::Config& c) { c.device.name = "Bigger"; });
  f.state.lock()->capabilities->config_max_bytes = 0;
  EXPECT_TRUE(commands::config_commit(f.state));
}

// The 1 in the commit's answer says that the unit will leave the bus and return. The open
// connection is of no use after that, so client and selection are both cleared.
TEST(Writing, AReenumeratingUnitIsLetGo) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  accept_writes(*unit, [](const Frame& r) { return std::optional<Frame>(reply_to(r, 0, {1})); });
  f.edit([](config::Config& c) { c.usb.keyboard_enabled = !c.usb.keyboard_enabled; });
  auto commit = commands::config_commit(f.state);
  ASSERT_TRUE(commit);
  EXPECT_TRUE(commit->reenumerating);
  EXPECT_FALSE(f.state.lock()->client);
  EXPECT_FALSE(f.state.lock()->selected_id);
}

// Slot 3 is preset[2]. The write is built from the stored document with that preset and the global
// sections taken from the draft, so the edit to preset[4] stays in the draft only.
TEST(Writing, OnePresetGoesWithTheDraftsOtherSections) {
  Fixture f;
  f.open_scripted();
  const config::Config stored = *f.state.lock()->stored;
  f.edit([](config::Config& c) {
    // Picks a value that differs from the present one whatever that is, so the edit is a real
    // change.
    c.led.brightness = static_cast<std::uint8_t>(c.led.brightness == 80 ? 81 : 80);
    c.preset[2].name = "Three";
    c.preset[4].name = "Five";
  });
  {
    // In its own block so that the lock is released before config_commit_slot runs.
    auto inner = f.state.lock();
    inner->notices = {config::Issue::make("H01", "preset[2].key[1].mode", "a"),
                      config::Issue::make("H01", "led.idle", "b"),
                      config::Issue::make("H01", "preset[4].key[1].mode", "c")};
  }
  ASSERT_TRUE(commands::config_commit_slot(f.state, 3));
  auto inner = f.state.lock();
  const config::Config& written = *inner->stored;
  EXPECT_EQ(written.led.brightness, inner->draft->led.brightness);
  EXPECT_EQ(written.preset[2].name, "Three");
  EXPECT_EQ(written.preset[4], stored.preset[4]);
  // Notices about what was just written, preset[2] and led, are dropped. The one for preset[4]
  // stays because that preset was not sent.
  ASSERT_EQ(inner->notices.size(), 1u);
  EXPECT_EQ(inner->notices[0].message, "c");
}

// Slots count from 1 and there are 8: 0 becomes slot 1 (position 0) and 12 becomes slot 8
// (position 7). Clamping helps only with the number; a slot inside the range that the draft lacks
// is an error.
TEST(Writing, SlotNumbersAreClampedAndAMissingSlotIsRefused) {
  for (auto [n, position] : {std::pair<int, int>{0, 0}, {12, 7}}) {
    Fixture f;
    f.open_scripted();
    f.edit([](config::Config& c) {
      for (auto& p : c.preset) p.name = "Edited";
    });
    ASSERT_TRUE(commands::config_commit_slot(f.state, static_cast<std::uint8_t>(n)));
    auto d = commands::config_get(f.state);
    for (std::uint8_t slot : d->changed_presets) EXPECT_NE(slot, position + 1) << n;
    // All 8 presets were edited and one was written, so 7 are left as changed.
    EXPECT_EQ(d->changed_presets.size(), 7u) << n;
  }

  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  // Leaves slots 1 to 3, so slot 5 is a valid number with nothing behind it.
  f.edit([](config::Config& c) { c.preset.resize(3); });
  const config::Config draft = *f.state.lock()->draft;
  const config::Config stored = *f.state.lock()->stored;
  auto refused = commands::config_commit_slot(f.state, 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().view().code, "failed");
  EXPECT_NE(refused.error().view().message.find("Preset 5"), std::string::npos);
  EXPECT_EQ(count(*unit->log(), cmd::CONFIG_WRITE_BEGIN), 0u);
  auto read = commands::config_read_slot(f.state, 5);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().view().message.find("Preset 5"), std::string::npos);
  // Both documents are compared whole: a refused write or read must not leave a half-made change
  // behind.
  EXPECT_EQ(*f.state.lock()->draft, draft);
  EXPECT_EQ(*f.state.lock()->stored, stored);
}

TEST(Writing, ReadingOnePresetBack) {
  Fixture f;
  f.open_scripted();
  const config::Config unit_doc = *f.state.lock()->stored;
  f.edit([](config::Config& c) {
    // An empty preset list is treated differently from a short one: it is filled with the factory
    // presets before the slot is read, where a list of 3 is refused for slot 5.
    c.preset.clear();
    c.led.brightness = static_cast<std::uint8_t>(c.led.brightness == 80 ? 81 : 80);
  });
  auto d = commands::config_read_slot(f.state, 4);
  ASSERT_TRUE(d) << d.error().view().message;
  ASSERT_EQ(d->config.preset.size(), 8u);
  EXPECT_EQ(d->config.preset[3], unit_doc.preset[3]);
  EXPECT_EQ(d->config.preset, config::factory_default().preset) << "the factory presets, 4 from the unit";
  EXPECT_TRUE(d->changed_presets.empty());
  // Reading a preset brings back that preset alone, so the brightness edit is still a difference
  // from the stored document.
  EXPECT_TRUE(d->changed_global);
}

// Opening a unit parks the one selected before it, which leaves a and b parked in that order, each
// with its own draft. The vectors follow the opening order: index 0 is a, 1 is b, 2 is c.
struct Fleet : Fixture {
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> logs;
  std::vector<ScriptedUnit*> units;
  // Three scripted units a, b, c; c stays selected.
  Fleet() {
    for (const char* id : {"usb:a", "usb:b", "usb:c"}) {
      units.push_back(open_scripted(id, std::string("SERIAL-") + id));
      logs.push_back(units.back()->log());
    }
  }
  // Edits the draft in place under the lock, because config_set reaches only the selected unit. An
  // id that matches neither the selected nor a parked unit changes nothing.
  void dirty(const std::string& id, std::function<void(config::Config&)> change) {
    auto inner = state.lock();
    if (inner->selected_id == id) {
      change(*inner->draft);
      return;
    }
    for (ParkedDevice& p : inner->parked)
      if (p.id == id) change(p.draft);
  }
};

// The order is the selected unit first, then the parked ones as they were parked. Clean units are
// not written, and a failure ends the run without undoing what was written before it.
TEST(Writing, CommitAllWritesDirtyUnitsInOrderAndStopsAtTheFirstFailure) {
  {
    Fleet f;
    f.dirty("usb:a", [](config::Config& c) { c.preset[0].name = "A"; });
    auto written = commands::commit_all(f.state);
    ASSERT_TRUE(written) << written.error().view().message;
    EXPECT_EQ(*written, std::vector<std::string>{"usb:a"});
    EXPECT_EQ(count(*f.logs[2], cmd::GET_STATUS), 1u) << "a clean selected unit is still asked";
    EXPECT_EQ(count(*f.logs[2], cmd::CONFIG_WRITE_BEGIN), 0u);
    EXPECT_EQ(count(*f.logs[0], cmd::CONFIG_COMMIT), 1u);
  }
  {
    Fleet f;
    for (const char* id : {"usb:c", "usb:a", "usb:b"})
      f.dirty(id, [](config::Config& c) { c.preset[0].name = "X"; });
    // With c, a and b all dirty, a is the second in line and has an empty name: c is written, a is
    // refused and b is never reached.
    f.dirty("usb:a", [](config::Config& c) { c.device.name = ""; });
    auto stopped = commands::commit_all(f.state);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().view().code, "invalid");
    EXPECT_EQ(count(*f.logs[2], cmd::CONFIG_COMMIT), 1u) << "the selected one went first";
    EXPECT_EQ(count(*f.logs[1], cmd::CONFIG_WRITE_BEGIN), 0u) << "the one after the failure";
    EXPECT_FALSE(commands::config_get(f.state)->dirty);
  }
  {
    Fleet f;
    f.dirty("usb:b", [](config::Config& c) { c.preset[0].name = "B"; });
    // parked[1] is b. With its id changed this way it is passed over although its draft is dirty,
    // and that counts as no error: the answer is an empty list.
    f.state.lock()->parked[1].id = "stale:usb:b";
    auto written = commands::commit_all(f.state);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->empty());
    EXPECT_EQ(count(*f.logs[1], cmd::CONFIG_WRITE_BEGIN), 0u);
  }
}

// --- previews -------------------------------------------------------------------------------------

struct Sent {
  std::vector<Frame> frames;
  std::vector<std::uint8_t> cmds() const {
    std::vector<std::uint8_t> out;
    for (const Frame& f : frames) out.push_back(f.cmd);
    return out;
  }
};

void record_previews(ScriptedUnit& unit, Sent& sent,
                     std::function<std::optional<Frame>(const Frame&)> then = {}) {
  // Each call replaces the unit's script but can go on filling the same record. Frames are
  // recorded before the callback answers, so refused ones are counted too. The range check relies
  // on the preview commands having consecutive codes.
  unit.script = [&sent, then = std::move(then)](const Frame& r) -> std::optional<Frame> {
    if (r.cmd >= cmd::PREVIEW_BEGIN && r.cmd <= cmd::PREVIEW_END) sent.frames.push_back(r);
    if (then) return then(r);
    return std::nullopt;
  };
}

TEST(Previews, OnlyWhatChangedIsSent) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  Sent sent;
  record_previews(*unit, sent);
  f.edit([](config::Config& c) { c.preset[2].name = "Three"; });

  auto first = commands::preview_push(f.state, 3);
  ASSERT_TRUE(first) << first.error().view().message;
  // rfind with position 0 looks only at the start, so this checks how the answer begins and leaves
  // the sizes open.
  EXPECT_EQ(answer_text(*first).rfind("{\"status\":\"live\",\"preset\":3,\"sent\":", 0), 0u);
  EXPECT_EQ(first->sent, first->size);
  EXPECT_EQ(sent.frames.front().payload.size(), 8u) << "no base: the short begin";
  EXPECT_EQ(sent.frames.back().payload, Bytes{3});

  sent.frames.clear();
  auto again = commands::preview_push(f.state, 3);
  ASSERT_TRUE(again);
  // Same text and same preset as the last push: nothing is sent, not even an apply.
  EXPECT_EQ(again->sent, 0u);
  EXPECT_TRUE(sent.frames.empty());

  // One byte changes in the middle: begin with prefix and suffix, one chunk of one byte, the apply.
  f.edit([](config::Config& c) { c.preset[2].name = "Thre3"; });
  auto small = commands::preview_push(f.state, 3);
  ASSERT_TRUE(small);
  // "Three" and "Thre3" differ in their last letter only. The longer 16-byte begin tells the unit
  // how much of its present text to keep on each side, so 1 byte travels.
  EXPECT_EQ(small->sent, 1u);
  EXPECT_EQ(sent.cmds(),
            (std::vector<std::uint8_t>{cmd::PREVIEW_BEGIN, cmd::PREVIEW_CHUNK, cmd::PREVIEW_APPLY}));
  EXPECT_EQ(sent.frames[0].payload.size(), 16u);

  // The same text for another preset is still applied.
  sent.frames.clear();
  f.edit([](config::Config& c) { c.preset[2].name = "Three"; });
  auto other = commands::preview_push(f.state, 4);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->preset, 4);
  EXPECT_EQ(sent.frames.back().cmd, cmd::PREVIEW_APPLY);
  EXPECT_EQ(sent.frames.back().payload, Bytes{4});
}

TEST(Previews, PresetZeroPlaysPresetOne) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  Sent sent;
  record_previews(*unit, sent);
  auto pushed = commands::preview_push(f.state, 0);
  ASSERT_TRUE(pushed);
  // The answer repeats the number that was asked for; only the apply sent to the unit is turned
  // into preset 1.
  EXPECT_EQ(pushed->preset, 0);
  EXPECT_EQ(sent.frames.back().payload, Bytes{1});
}

TEST(Previews, ARefusedPartialTransferGoesAgainWhole) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  Sent sent;
  record_previews(*unit, sent);
  // This push gives the unit a base; without one the next push would go whole at once and the
  // partial path would not be tested.
  ASSERT_TRUE(commands::preview_push(f.state, 2));
  f.edit([](config::Config& c) { c.preset[1].name = "Changed"; });
  bool refused = false;
  record_previews(*unit, sent, [&](const Frame& r) -> std::optional<Frame> {
    // Refuses the first apply only, so the second, whole transfer can succeed.
    if (r.cmd == cmd::PREVIEW_APPLY && !refused) {
      refused = true;
      return reply_to(r, st(ReplyStatus::CrcMismatch));
    }
    return std::nullopt;
  });
  sent.frames.clear();
  auto pushed = commands::preview_push(f.state, 2);
  ASSERT_TRUE(pushed) << pushed.error().view().message;
  // The count is that of the transfer that succeeded; bytes of the refused one are not added.
  EXPECT_EQ(pushed->sent, pushed->size);
  EXPECT_EQ(count(sent.cmds(), cmd::PREVIEW_BEGIN), 2u);
  EXPECT_EQ(sent.frames[0].payload.size(), 16u);
  // Finds the second begin by counting back from the end over the apply and the chunks. With a
  // size of 120, (120 + 54) / 55 gives 3 chunks, so the begin is the fifth frame from the end. Its
  // 8 bytes show that no base was used.
  EXPECT_EQ(sent.frames[sent.frames.size() - 1 - (pushed->size + 54) / 55 - 1].payload.size(), 8u);
}

TEST(Previews, AFailedPushLeavesNoBase) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  Sent sent;
  // Sets a live preview and a base first, so that the checks at the end see them being cleared.
  ASSERT_TRUE(commands::preview_push(f.state, 2));
  record_previews(*unit, sent, [](const Frame& r) -> std::optional<Frame> {
    if (r.cmd == cmd::PREVIEW_CHUNK) return reply_to(r, st(ReplyStatus::Busy));
    return std::nullopt;
  });
  f.edit([](config::Config& c) { c.preset[1].name = "Changed"; });
  auto failed = commands::preview_push(f.state, 2);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(f.state.lock()->preview_live);
  // After a failure it is unknown what text the unit holds, so nothing may be kept to compute a
  // difference from; the next push has to go whole.
  EXPECT_FALSE(f.state.lock()->last_preview_text);
}

// These cases are answers, not errors: the push succeeds and its status tells the page why nothing
// was sent.
TEST(Previews, AnswersWithoutSending) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  Sent sent;
  record_previews(*unit, sent);

  // The largest text a preview may have goes; one byte more is refused.
  for (std::size_t length : {98304u, 98305u}) {
    const config::Config doc = testing::config_of_size(length);
    ASSERT_EQ(testing::toml_size(doc), length);
    f.state.lock()->stored = doc;
    ASSERT_TRUE(commands::config_set(f.state, doc));
    auto pushed = commands::preview_push(f.state, 1);
    ASSERT_TRUE(pushed) << pushed.error().view().message;
    if (length == 98304) {
      EXPECT_EQ(pushed->size, 98304u);
      ASSERT_FALSE(sent.frames.empty());
      sent.frames.clear();
    } else {
      EXPECT_EQ(answer_text(*pushed), "{\"status\":\"too_large\",\"size\":98305,\"max\":98304}");
    }
  }
  // The 98304-byte push left a preview live. It is ended here and the record cleared, so the final
  // check covers only the pushes and the stop below.
  ASSERT_TRUE(commands::preview_stop(f.state));
  sent.frames.clear();

  // Invalid against the default limits, even on a unit that reports more faders.
  config::Config many = *f.state.lock()->stored;
  // Built on the 98305-byte document, which is already too large for a preview. The answer is
  // still "invalid", so validity is checked before size.
  many.preset[0].fader.push_back(many.preset[0].fader.back());
  many.preset[0].fader.back().index = 6;
  ASSERT_TRUE(commands::config_set(f.state, many));
  f.state.lock()->capabilities->faders = 8;
  auto invalid = commands::preview_push(f.state, 1);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(answer_text(*invalid), "{\"status\":\"invalid\"}");

  // The draft is still invalid here, so the "unsupported" answer shows that the capability is
  // checked before the document.
  f.state.lock()->capabilities->flags &= ~cap::preview;
  auto unsupported = commands::preview_push(f.state, 1);
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(answer_text(*unsupported), "{\"status\":\"unsupported\"}");
  EXPECT_TRUE(commands::preview_stop(f.state));
  EXPECT_TRUE(sent.frames.empty());
}

TEST(Previews, StopEndsThePreviewOnce) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  Sent sent;
  record_previews(*unit, sent);
  ASSERT_TRUE(commands::preview_push(f.state, 1));
  sent.frames.clear();
  ASSERT_TRUE(commands::preview_stop(f.state));
  // With no preview live any more, a stop succeeds without sending, so callers need not keep track
  // of whether one is running.
  ASSERT_TRUE(commands::preview_stop(f.state));
  EXPECT_EQ(sent.cmds(), std::vector<std::uint8_t>{cmd::PREVIEW_END});
  EXPECT_TRUE(f.state.lock()->last_preview_text) << "kept as the next push's base";
}

}  // namespace
}  // namespace korven::app
