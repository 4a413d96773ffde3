// No argument the page (or anything else that reaches the command door) can send may leave the shared state
// unusable: every command of the table, in every state worth having, with arguments out of range, of the
// wrong type or missing, answers plainly, and the app keeps answering afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <vector>

#include "config/config_json.hpp"
#include "config/factory_default.hpp"
#include "dispatch/dispatcher.hpp"
#include "files/preset_file_commands.hpp"
#include "unit_fixture.hpp"
#include "command_args.hpp"

namespace korven::app {
namespace {

using namespace std::chrono_literals;

Answer call(Dispatcher& dispatcher, std::string_view name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CommandCall c{std::string(name), Payload(std::move(args)),
                AnswerChannel([promise](Answer a) { promise->set_value(std::move(a)); })};
  if (!dispatcher.dispatch_command(std::move(c))) return Answer{Answer::Kind::Dropped, "unknown command"};
  if (future.wait_for(20s) != std::future_status::ready) return Answer{Answer::Kind::Dropped, "no answer in time"};
  return future.get();
}

// A plausible value for every key of the table, so that one hostile key at a time reaches the command.
nlohmann::json plausible_args() {
  nlohmann::json args = apptest::sample_args();
  args.update({{"name", "x.toml"},
               {"id", "usb:a"},
               {"target", 1},
               {"index", 1},
               {"path", "/tmp/not-chosen.toml"},
               {"n", 5},
               {"preset", 5},
               {"mapping", nlohmann::json::object()}});
  return args;
}

// Slots out of range, numbers of the wrong kind, and values of every other JSON type.
std::vector<nlohmann::json> hostile_values() {
  return {0,
          9,
          255,
          -1,
          1.5,
          65536,
          "",
          "../../../etc/passwd",
          nullptr,
          nlohmann::json::array(),
          nlohmann::json::array({256, -1}),
          nlohmann::json::object(),
          true};
}

// Every way to call one command: no arguments at all, each key hostile in turn, all keys hostile at once.
std::vector<nlohmann::json> argument_sets(const CommandEntry& entry, const nlohmann::json& plausible) {
  nlohmann::json valid = nlohmann::json::object();
  for (std::size_t k = 0; k < entry.key_count; ++k)
    valid[std::string(entry.keys[k])] = plausible.at(std::string(entry.keys[k]));
  std::vector<nlohmann::json> sets{nlohmann::json::object(), nlohmann::json::array()};
  auto add = [&sets](nlohmann::json args) {
    if (std::find(sets.begin(), sets.end(), args) == sets.end()) sets.push_back(std::move(args));
  };
  for (const nlohmann::json& bad : hostile_values()) {
    nlohmann::json all = nlohmann::json::object();
    for (std::size_t k = 0; k < entry.key_count; ++k) {
      nlohmann::json one = valid;
      one[std::string(entry.keys[k])] = bad;
      add(std::move(one));
      all[std::string(entry.keys[k])] = bad;
    }
    add(std::move(all));
  }
  return sets;
}

config::Config with_presets(std::size_t count) {
  config::Config c = config::factory_default();
  c.preset.resize(count);
  return c;
}

struct Situation {
  const char* name;
  std::function<void(testing::UnitFixture&)> make;
};

// A scripted unit made the selected one with the given preset lists, without a read from it (quicker than
// connecting, and the lists are the point).
void place_unit(Inner& inner, std::string id, std::string serial, std::size_t presets) {
  (void)inner.park_selected();
  inner.client.emplace(std::make_unique<testing::ScriptedUnit>(serial));
  inner.selected_id = std::move(id);
  inner.serial = std::move(serial);
  inner.capabilities = *inner.client->capabilities();
  inner.stored = with_presets(presets);
  inner.draft = with_presets(presets);
  inner.window_takes_selected();
}

// The states in which a short or missing preset list once broke the commands, with and without units.
std::vector<Situation> situations() {
  auto two_units = [](std::size_t presets) {
    return [presets](testing::UnitFixture& f) {
      auto inner = f.state.lock();
      place_unit(*inner, "usb:b", "SIM0000000000098", presets);
      place_unit(*inner, "usb:a", "SIM0000000000099", presets);
    };
  };
  return {
      {"no unit, no draft", [](testing::UnitFixture&) {}},
      {"no unit, a draft of 2 presets", [](testing::UnitFixture& f) { f.state.lock()->draft = with_presets(2); }},
      {"no unit, a draft of no presets", [](testing::UnitFixture& f) { f.state.lock()->draft = with_presets(0); }},
      {"two units, every list of 2 presets", two_units(2)},
      {"two units, every list empty", two_units(0)},
  };
}

// What a situation is made of: the units and the lengths of their preset lists.
std::string shape(const Inner& inner) {
  auto size_of = [](const std::optional<config::Config>& c) {
    return c ? std::to_string(c->preset.size()) : std::string("-");
  };
  std::string out = inner.selected_id.value_or("-") + " " + size_of(inner.draft) + " " + size_of(inner.stored);
  for (const ParkedDevice& p : inner.parked)
    out += "; " + p.id + " " + std::to_string(p.draft.preset.size()) + " " + std::to_string(p.stored.preset.size());
  return out;
}

TEST(HostileArguments, NoCommandLeavesTheSharedStateUnusable) {
  const apptest::NoBrowser no_browser;

  const nlohmann::json plausible = plausible_args();
  std::vector<std::vector<nlohmann::json>> sets;
  for (const CommandEntry& entry : command_table()) sets.push_back(argument_sets(entry, plausible));

  for (const Situation& situation : situations()) {
    // One state per situation, made again whenever a command changed what the situation is about.
    std::unique_ptr<testing::UnitFixture> fixture;
    std::unique_ptr<Dispatcher> dispatcher;
    std::string wanted;
    apptest::QuietApp app;
    auto fresh = [&] {
      dispatcher.reset();
      fixture = std::make_unique<testing::UnitFixture>();
      situation.make(*fixture);
      wanted = shape(*fixture->state.lock());
      dispatcher = std::make_unique<Dispatcher>(fixture->state, &app);
    };
    fresh();
    for (std::size_t i = 0; i < command_table().size(); ++i) {
      const CommandEntry& entry = command_table()[i];
      SCOPED_TRACE(std::string(situation.name) + ": " + std::string(entry.name));
      for (const nlohmann::json& args : sets[i]) {
        if (fixture->state.inner->poisoned() || shape(*fixture->state.lock()) != wanted) fresh();
        const Answer a = call(*dispatcher, entry.name, args);
        EXPECT_NE(a.kind, Answer::Kind::Dropped) << args.dump() << " " << a.json;
        EXPECT_EQ(a.json.find("internal error"), std::string::npos) << args.dump() << " " << a.json;
        ASSERT_FALSE(fixture->state.inner->poisoned()) << args.dump();
        EXPECT_EQ(call(*dispatcher, "bridge_log", nlohmann::json::object()).kind, Answer::Kind::Resolved);
      }
    }
  }
}

// A short preset list is completed from the factory presets, as loading a preset completes it.
TEST(HostileArguments, ShortPresetListsAnswerTheFactoryPresetOfTheSlot) {
  testing::UnitFixture fixture;
  fixture.state.lock()->draft = with_presets(2);
  apptest::QuietApp app;
  Dispatcher dispatcher{fixture.state, &app};

  const Answer saved = call(dispatcher, "preset_save_text", {{"n", 5}, {"withOsc", false}});
  ASSERT_EQ(saved.kind, Answer::Kind::Resolved) << saved.json;
  Inner factory;
  factory.draft = config::factory_default();
  auto factory_fifth = files::preset_text(factory, 5, false);
  ASSERT_TRUE(factory_fifth);
  EXPECT_EQ(nlohmann::json::parse(saved.json).get<std::string>(), *factory_fifth);
  // The draft itself is not extended by a save.
  EXPECT_EQ(fixture.state.lock()->draft->preset.size(), 2u);

  // Copied to a parked unit: its slot 5 becomes the factory preset 5; a parked list shorter than the slot is
  // left alone and not counted.
  testing::UnitFixture units;
  units.open_scripted("usb:b", "SIM0000000000098");
  units.open_scripted("usb:c", "SIM0000000000097");
  units.open_scripted("usb:a", "SIM0000000000099");
  {
    auto inner = units.state.lock();
    inner->draft->preset.resize(2);
    inner->parked[0].draft.preset[4].name = "edited";
    inner->parked[1].draft.preset.resize(3);
  }
  Dispatcher on_units{units.state, &app};
  const Answer applied = call(on_units, "preset_apply_all", {{"n", 5}});
  ASSERT_EQ(applied, (Answer{Answer::Kind::Resolved, "1"}));
  auto inner = units.state.lock();
  EXPECT_EQ(inner->parked[0].draft.preset[4], config::factory_default().preset[4]);
  EXPECT_EQ(inner->parked[1].draft.preset.size(), 3u);
}

}  // namespace
}  // namespace korven::app
