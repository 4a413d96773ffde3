// Drafts, writes and previews against built-in simulated units and scripted ones, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "config/config_text.hpp"
#include "config/draft_commands.hpp"
#include "config/factory_default.hpp"
#include "config/preview_commands.hpp"
#include "config/stepwise.hpp"
#include "config/write_commands.hpp"
#include "device/config_write.hpp"
#include "dispatch/answer.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"
#include "units/session_commands.hpp"
#include "unit_fixture.hpp"
#include "units_support.hpp"
#include "util/crc32.hpp"

namespace korven::app {
namespace {

using testing::open_sim;
using testing::reply_to;
using testing::ScriptedUnit;

// Adds to the shared fixture a way to open a simulated unit that is ready for editing.
struct Fixture : testing::UnitFixture {
  // Opens a simulated unit, lets the window take up the selection, then reads the unit's document
  // so that edits have something to be compared with.
  std::string open_builtin() {
    std::string id;
    {
      // Released at the end of the block, because the next statement locks the state again on the
      // same thread.
      auto inner = state.lock();
      id = open_sim(*inner);
      inner->window_takes_selected();
    }
    const std::optional<UnitRef> unit = selected_unit(*state.lock());
    EXPECT_TRUE(reread_selected(state, unit));
    return id;
  }
};

// Works on its own copy, so the caller's config stays as it was. The index counts from 0, and at()
// throws for one past the end.
config::Config with_preset_name(config::Config c, std::size_t p, std::string name) {
  c.preset.at(p).name = std::move(name);
  return c;
}

TEST(Drafts, DraftComparesPresetByPresetWithWhatTheUnitHolds) {
  const config::Config base = config::factory_default();
  // Nine presets, one more than the eight slots a draft reports on. It shows that dirty is decided
  // apart from the two change lists: the draft differs, yet neither list says where.
  config::Config nine = base;
  nine.preset.push_back(base.preset[0]);
  nine.preset.back().name = "Ninth";
  config::Config bright = base;
  bright.led.brightness = static_cast<std::uint8_t>(base.led.brightness == 80 ? 81 : 80);

  struct Case {
    const char* what;
    config::Config draft;
    std::vector<std::uint8_t> presets;
    bool global;
    bool dirty;
  };
  const Case cases[] = {
      {"unchanged", base, {}, false, false},
      {"preset 3 renamed", with_preset_name(base, 2, "Renamed"), {3}, false, true},
      {"brightness", bright, {}, true, true},
      {"a ninth preset is not listed", nine, {}, false, true},
  };
  for (const Case& c : cases) {
    Inner inner;
    inner.stored = base;
    inner.draft = c.draft;
    auto d = draft_of(inner);
    ASSERT_TRUE(d) << c.what;
    // The list counts from 1, so the preset renamed at index 2 is reported as 3.
    EXPECT_EQ(d->changed_presets, c.presets) << c.what;
    EXPECT_EQ(d->changed_global, c.global) << c.what;
    EXPECT_EQ(d->dirty, c.dirty) << c.what;
    EXPECT_EQ(d->toml, *config::to_toml(c.draft)) << c.what;
  }
}

TEST(Drafts, NoticesAndTheSizeFindingJoinTheReport) {
  Inner inner;
  inner.draft = config::factory_default();
  inner.notices = {config::Issue::make("H01", "preset[0].key[5].mode", "the SHIFT layer is retired")};
  // The limits below are built from the length of this very text, so they stay right when the
  // factory default changes.
  const std::size_t length = config::to_toml(*inner.draft)->size();

  // Without capabilities there is no size to hold the text against, so the report has no errors
  // and carries the notice as its last warning.
  auto free = draft_of(inner);
  ASSERT_TRUE(free);
  ASSERT_FALSE(free->report.warnings.empty());
  EXPECT_EQ(free->report.warnings.back(), inner.notices[0]);
  EXPECT_TRUE(free->report.errors.empty());

  // A unit whose store leaves less than 1024 bytes free for this text.
  inner.capabilities = Capabilities{};
  // Leaves 1023 bytes free, one too few. The largest text that fits is then length + 1023 - 1024,
  // which is the length - 1 the message must give.
  inner.capabilities->config_max_bytes = static_cast<std::uint32_t>(length + 1023);
  auto full = draft_of(inner);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->report.errors.size(), 1u);
  EXPECT_EQ(full->report.errors[0].rule, "H02");
  EXPECT_NE(full->report.errors[0].message.find("so at most " + std::to_string(length - 1)),
            std::string::npos);

  // Exactly 1024 bytes free is enough, so the finding goes away.
  inner.capabilities->config_max_bytes = static_cast<std::uint32_t>(length + 1024);
  EXPECT_TRUE(draft_of(inner)->report.errors.empty());
}

TEST(Drafts, EditingWithoutAUnit) {
  Fixture f;
  auto none = commands::config_get(f.state);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().view().code, "not_connected");

  auto set = commands::config_set(f.state, config::factory_default());
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->dirty);
  // There is no stored document to compare with, so all eight presets and the global part count as
  // changed.
  EXPECT_EQ(set->changed_presets, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(set->changed_global);

  // The draft's answer as the page reads it: its members in this order.
  const std::string text = answer_text(*set);
  // Each search starts where the previous key was found, so a key that comes too early in the text
  // is missed and fails the test.
  std::size_t at = 0;
  for (const char* key : {"\"config\":", "\"toml\":", "\"report\":", "\"dirty\":", "\"changed_presets\":",
                          "\"changed_global\":", "\"osc\":"}) {
    std::size_t next = text.find(key, at);
    ASSERT_NE(next, std::string::npos) << key;
    at = next;
  }
}

TEST(Drafts, EditsAreRefusedWhenAnotherUnitWasSelected) {
  Fixture f;
  f.open_builtin();
  f.open_builtin();  // sim:2 is what the page edits
  ASSERT_TRUE(commands::config_set(f.state, with_preset_name(config::factory_default(), 0, "Mine")));
  {
    auto inner = f.state.lock();
    ASSERT_TRUE(inner->unplugged("sim:2"));      // its edits are kept as "stale:sim:2"
    ASSERT_TRUE(inner->select_device("sim:1"));  // as the USB watch then does
  }
  // Taken after the selection has moved: this is the draft of sim:1, which none of the refused
  // edits may touch.
  const config::Config before = *f.state.lock()->draft;

  const std::string toml = *config::to_toml(config::factory_default());
  using Attempt = std::function<Result<Draft, AppError>()>;
  // Wrapped as functions so that they run inside the loop, with the draft checked after each
  // attempt.
  const std::pair<const char*, Attempt> attempts[] = {
      {"config_set", [&] { return commands::config_set(f.state, config::factory_default()); }},
      {"config_set_toml", [&] { return commands::config_set_toml(f.state, toml); }},
      {"config_factory_default", [&] { return commands::config_factory_default(f.state); }},
      {"config_read_slot", [&] { return commands::config_read_slot(f.state, 2); }},
  };
  for (const auto& [what, attempt] : attempts) {
    auto refused = attempt();
    ASSERT_FALSE(refused) << what;
    EXPECT_EQ(refused.error().view().code, "selection_moved") << what;
    EXPECT_EQ(*f.state.lock()->draft, before) << what;
  }
  // Writing is refused like editing, as it would otherwise store a draft the page has not seen.
  auto commit = commands::config_commit(f.state);
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().view().code, "selection_moved");

  ASSERT_TRUE(commands::connection_get(f.state));  // the page takes up the selected unit
  EXPECT_TRUE(commands::config_set(f.state, config::factory_default()));
}

TEST(Drafts, ReadingNoticesLastUntilAWriteAndTheFactoryDefaultKeepsCalibration) {
  Fixture f;
  f.open_builtin();
  // Uses the shift mode, which reading turns into an H01 notice.
  const std::string old_doc =
      "schema_version = 1\n[[preset]]\nname = \"Old\"\n[[preset.key]]\nid = \"pad:1:1\"\nmode = \"shift\"\n";
  auto read = commands::config_set_toml(f.state, old_doc);
  ASSERT_TRUE(read) << read.error().view().message;
  // Counts the notices by rule, since the report may hold other warnings too.
  const auto h01 = [](const Draft& d) {
    return std::count_if(d.report.warnings.begin(), d.report.warnings.end(),
                         [](const config::Issue& i) { return i.rule == "H01"; });
  };
  ASSERT_GT(h01(*read), 0);
  // Only the config is passed back, without its notices, yet the count must stay: the app keeps
  // them itself.
  auto set = commands::config_set(f.state, read->config);
  ASSERT_TRUE(set);
  EXPECT_EQ(h01(*set), h01(*read));

  // The unit's own calibration stays whatever the factory default says.
  {
    auto inner = f.state.lock();
    // Put straight into the stored document, so the factory default can have this one entry, with
    // its raw_min of 100, only by copying it from there.
    inner->stored->calibration.fader = {config::FaderCalibration{1, 100, 4000, 9}};
  }
  auto factory = commands::config_factory_default(f.state);
  ASSERT_TRUE(factory);
  ASSERT_EQ(factory->config.calibration.fader.size(), 1u);
  EXPECT_EQ(factory->config.calibration.fader[0].raw_min, 100);
  EXPECT_EQ(h01(*factory), 0);

  // Brings the notices back, because the factory default cleared them. Without this, the commit
  // below would have nothing to clear.
  ASSERT_TRUE(commands::config_set_toml(f.state, old_doc));
  ASSERT_TRUE(commands::config_set(f.state, config::factory_default()));
  auto commit = commands::config_commit(f.state);
  ASSERT_TRUE(commit) << answer_text(commands::config_get(f.state)->report);
  EXPECT_EQ(h01(*commands::config_get(f.state)), 0);
}

TEST(Drafts, ReloadAndFollowStored) {
  Fixture f;
  f.open_builtin();
  config::Config unit_doc = config::factory_default();
  unit_doc.led.brightness = 83;
  ASSERT_TRUE(commands::config_set(f.state, unit_doc));
  ASSERT_TRUE(commands::config_commit(f.state));  // the unit now holds brightness 33

  // The page edits preset 2, then the unit's document changes its brightness behind the app's back.
  ASSERT_TRUE(commands::config_set(f.state, with_preset_name(unit_doc, 1, "Edited")));
  // Starts from the unit's document and not from the draft, so its preset 2 still has the old name
  // and the two sides differ in separate places.
  config::Config changed = unit_doc;
  changed.led.brightness = 77;
  {
    auto inner = f.state.lock();
    auto text = *config::to_toml(changed);
    // Writes through the client directly, so the app's stored copy doesn't learn of the change and
    // config_follow_stored has to find it.
    auto w = ConfigWrite::begin(*inner->client,
                                ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(w);
    while (true) {
      // One step moves the write on by a part, so it is repeated until the unit reports the end.
      auto s = w->step(*inner->client, *f.clock);
      ASSERT_TRUE(s);
      if (s->finished) break;
    }
  }
  auto followed = commands::config_follow_stored(f.state);
  ASSERT_TRUE(followed) << followed.error().view().message;
  // The stored document goes from 83 to 77. The draft had not touched the brightness and so takes
  // the 77, while its own edit to preset 2 stays and is the one change left.
  EXPECT_EQ(followed->before->led.brightness, 83);
  EXPECT_EQ(followed->after.led.brightness, 77);
  EXPECT_EQ(followed->draft.config.led.brightness, 77);
  EXPECT_EQ(followed->draft.config.preset[1].name, "Edited");
  EXPECT_EQ(followed->draft.changed_presets, std::vector<std::uint8_t>{2});

  auto reloaded = commands::config_reload(f.state);
  ASSERT_TRUE(reloaded);
  // A reload throws the edits away: the draft equals the unit's document again, with the old name
  // of preset 2.
  EXPECT_FALSE(reloaded->dirty);
  EXPECT_EQ(reloaded->config.preset[1].name, changed.preset[1].name);
}

TEST(Drafts, AReloadOfAnUnreadableDocumentChangesNothing) {
  Fixture f;
  ScriptedUnit* unit = f.open_scripted();
  ASSERT_TRUE(commands::config_set(f.state, with_preset_name(config::factory_default(), 0, "Kept")));
  const std::string junk = "this is = = not toml";
  // Plays a unit whose document can be fetched without error but not parsed. The lambda refers to
  // junk, which has to live as long as the script is in use.
  unit->script = [&](const Frame& r) -> std::optional<Frame> {
    Bytes p;
    if (r.cmd == cmd::CONFIG_READ_BEGIN) {
      // Length and CRC are those of the junk itself, so the transfer checks out and the failure
      // comes from reading the TOML.
      push_u32(p, static_cast<std::uint32_t>(junk.size()));
      push_u32(p, crc32(junk));
      return reply_to(r, 0, p);
    }
    if (r.cmd == cmd::CONFIG_READ_CHUNK) {
      // The reply repeats the offset, then gives a count byte and at most 55 bytes. The 20
      // characters of junk fit into one chunk: offset 0, count 20.
      const std::uint32_t off = get_u32(r.payload, 0);
      push_u32(p, off);
      const std::size_t n = std::min<std::size_t>(junk.size() - off, 55);
      p.push_back(static_cast<std::uint8_t>(n));
      p.insert(p.end(), junk.begin() + off, junk.begin() + off + static_cast<std::ptrdiff_t>(n));
      return reply_to(r, 0, p);
    }
    return std::nullopt;
  };
  // A copy, to show afterwards that the failed reload replaced neither the stored document nor the
  // edited draft.
  const config::Config stored = *f.state.lock()->stored;
  auto reloaded = commands::config_reload(f.state);
  ASSERT_FALSE(reloaded);
  EXPECT_EQ(reloaded.error().kind(), AppError::Kind::Config);
  EXPECT_EQ(f.state.lock()->draft->preset[0].name, "Kept");
  EXPECT_EQ(*f.state.lock()->stored, stored);
}

}  // namespace
}  // namespace korven::app
