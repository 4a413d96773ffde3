// The live page's commands over the bridge: where sync_bridge puts the bridge as units come and go, target
// tests with their connect exchange, the traffic statistics and the mapping document with its file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app_process.hpp"
#include "dispatch/answer.hpp"
#include "live/mapping_commands.hpp"
#include "live/mapping_draft.hpp"
#include "live/osc_commands.hpp"
#include "live_rig.hpp"
#include "osc/document.hpp"
#include "shell/app_settings.hpp"

namespace korven::app {
namespace {

using namespace std::chrono_literals;
using osc::Arg;
using osc::Message;
using osc::peers::free_udp_port;
using osc::peers::UdpPeer;
using testing::LiveRig;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// --- Traffic statistics -------------------------------------------------------------------------------

TEST(OscStats, RatesOverTheLastSecondAndSecondsSinceTheFirstCount) {
  OscStats stats;
  const osc::Instant t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(stats.view(t0, 0), (OscStatsView{{}, 0, 0.0}));

  for (int i = 0; i < 5; ++i) stats.unit("A", "", t0).count_message();
  struct Case {
    std::chrono::milliseconds at;
    std::uint32_t per_second;
  };
  // The five fell in slot 0, the first 100 ms from the first count.
  for (const Case c : {Case{0ms, 5}, Case{999ms, 5}, Case{1000ms, 0}, Case{5000ms, 0}}) {
    const OscStatsView v = stats.view(t0 + c.at, 3);
    ASSERT_EQ(v.units.size(), 1u);
    EXPECT_EQ(v.units[0].per_second, c.per_second) << c.at.count();
    EXPECT_EQ(v.units[0].messages, 5u);
    EXPECT_EQ(v.rebinds, 3u);
  }
  EXPECT_DOUBLE_EQ(stats.view(t0 + 2500ms, 0).seconds, 2.5);

  // A count after more than a second of silence starts from an empty ring.
  stats.unit("A", "", t0 + 1500ms).count_message();
  EXPECT_EQ(stats.view(t0 + 1500ms, 0).units[0].per_second, 1u);
  // Viewing leaves the stored ring alone.
  EXPECT_EQ(stats.view(t0 + 1500ms, 0).units[0].per_second, 1u);

  stats.reset();
  EXPECT_TRUE(stats.view(t0 + 2s, 0).units.empty());
  EXPECT_EQ(stats.view(t0 + 2s, 0).seconds, 0.0);
}

TEST(OscStats, LabelsAreCutToThirtyTwoCharactersAndKeptWhenNoneIsGiven) {
  OscStats stats;
  const osc::Instant t = std::chrono::steady_clock::now();
  stats.unit("B", std::string(39, 'x') + "\xC3\xA9", t);  // 40 characters, the last one two bytes
  stats.unit("C", std::string(31, 'y') + "\xC3\xA9" + "z", t);
  stats.unit("C", "", t);
  stats.unit("?", "", t);
  const OscStatsView v = stats.view(t, 0);
  ASSERT_EQ(v.units.size(), 3u);
  EXPECT_EQ(v.units[0].key, "?");
  EXPECT_EQ(v.units[0].label, "?");  // never labelled: the key stands in
  EXPECT_EQ(v.units[1].label, std::string(32, 'x'));
  EXPECT_EQ(v.units[2].label, std::string(31, 'y') + "\xC3\xA9");
  EXPECT_EQ(answer_text(v).rfind(R"({"units":[{"key":"?","label":"?","per_second":0,)", 0), 0u);
}

TEST(OscStats, ResetCommandEmptiesRowsAndRebinds) {
  LiveRig rig;
  {
    auto inner = rig.state.lock();
    inner->osc_stats.unit("A", "a", std::chrono::steady_clock::now()).count_message();
    inner->bridge_restarts = 4;
  }
  EXPECT_EQ(commands::osc_stats(rig.state).rebinds, 4u);
  commands::osc_stats_reset(rig.state);
  const OscStatsView v = commands::osc_stats(rig.state);
  EXPECT_TRUE(v.units.empty());
  EXPECT_EQ(v.rebinds, 0u);
  EXPECT_EQ(v.seconds, 0.0);
}

// --- Bridge synchronisation -----------------------------------------------------------------------------

TEST(BridgeSync, ABridgeServingAnyUnitStaysWhereItIsAndOtherwiseMovesWithTheLeadingUnit) {
  UdpPeer listener;
  LiveRig rig;
  const std::uint16_t p1 = free_udp_port();
  const std::uint16_t p2 = free_udp_port();
  rig.park("SIM0000000000002", listener.port(), p2, "Studio B");
  EXPECT_EQ(rig.bridge_port(), p2);

  // The selected unit leads, but the bridge already serves a unit on p2: it stays, and says so.
  rig.select("SIM0000000000001", listener.port(), p1);
  {
    auto inner = rig.state.lock();
    inner->stored->device.name = "Deck A";
    const OscState s = osc_state_of(*inner);
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.port, p2);
    ASSERT_EQ(s.mismatched.size(), 1u);
    EXPECT_EQ(s.mismatched[0], (OscMismatch{"Deck A", p1, "/korven"}));
    EXPECT_EQ(inner->bridge_restarts, 0u);
  }

  // Only the selected unit left: the bridge moves to its port.
  rig.state.lock()->parked.clear();
  {
    auto inner = rig.state.lock();
    const OscState s = sync_bridge(*inner);
    EXPECT_EQ(s.port, p1);
    EXPECT_TRUE(s.mismatched.empty());
    EXPECT_EQ(inner->bridge_restarts, 1u);
  }

  // Host, send port and prefix are retuned in place.
  {
    auto inner = rig.state.lock();
    inner->draft->osc.prefix = "/deck";
    (void)sync_bridge(*inner);
    EXPECT_EQ(inner->bridge->prefix(), "/deck");
    EXPECT_EQ(inner->bridge->local_port(), p1);
    EXPECT_EQ(inner->bridge_restarts, 1u);
  }

  // Another listen address on the same port: the old socket closes first, then the new one binds.
  {
    osc::MappingSet m = rig.state.lock()->engine->mapping();
    m.receive.listen = "localhost";
    ASSERT_TRUE(commands::mapping_set(rig.state, m));
    auto inner = rig.state.lock();
    EXPECT_EQ(inner->bridge->listen(), (osc::Endpoint{0x7F000001, p1}));
    EXPECT_EQ(inner->bridge->local_port(), p1);
    EXPECT_EQ(inner->bridge_restarts, 2u);
  }

  // No unit with OSC on: the bridge stops, and the state says nothing more.
  rig.drop_selected();
  EXPECT_EQ(answer_text(commands::osc_state(rig.state)),
            R"({"running":false,"port":null,"error":null,"mismatched":[],"receive_blocked":null,)"
            R"("receive_error":null,"targets":[]})");
}

// --- Target tests -----------------------------------------------------------------------------------------

TEST(OscTestTarget, PasscodeTargetsGetTheConnectExchangeAndThePasscodeGoesNowhereElse) {
  apptest::TempDir dir;
  const std::string file = dir / "osc-mapping.toml";
  UdpPeer listener;
  UdpPeer studio;
  LiveRig rig;
  rig.state.lock()->mapping_path = file;
  rig.select("SIM0000000000001", listener.port(), free_udp_port());
  const std::uint16_t bridge_port = rig.bridge_port();
  ASSERT_NE(bridge_port, 0);

  osc::MappingSet m = osc::MappingSet::make_default();
  m.target.push_back(osc::Target{"studio", "127.0.0.1", studio.port(), false, "s3cret"});
  auto set = commands::mapping_set(rig.state, m);
  ASSERT_TRUE(set) << set.error().display();
  // The file is owner-only from its first byte, since it holds the passcode.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_NE(read_file(file).find("s3cret"), std::string::npos);

  ASSERT_TRUE(commands::osc_test_target(rig.state, "studio"));
  EXPECT_EQ(studio.messages(3),
            (std::vector<Message>{Message{"/udpReplyPort", {Arg::int32(bridge_port)}},
                                  Message{"/connect", {Arg::string("s3cret")}}, Message{"/thump", {}}}));
  ASSERT_TRUE(commands::osc_test_target(rig.state, "studio"));
  EXPECT_EQ(studio.messages(1), (std::vector<Message>{Message{"/thump", {}}}));
  EXPECT_TRUE(studio.silent(50ms));
  EXPECT_TRUE(rig.logged("sent      studio 127.0.0.1:" + std::to_string(studio.port()) + " /thump"));

  // The receiving program accepts; its reply reaches the record once the pump has read it.
  ASSERT_TRUE(studio.send(Message{"/reply/connect", {Arg::string(R"({"status":"OK"})")}}, bridge_port));
  ASSERT_TRUE(rig.cycle_until([&] {
    for (const osc::SendRecord& r : commands::osc_state(rig.state).targets)
      if (r.name == "studio") return r.connect == osc::ConnectAnswer::Accepted;
    return false;
  }));

  const std::string state_json = answer_text(commands::osc_state(rig.state));
  EXPECT_NE(state_json.find(R"("name":"studio")"), std::string::npos);
  EXPECT_NE(state_json.find(R"("connect":"accepted")"), std::string::npos);
  EXPECT_EQ(state_json.find("s3cret"), std::string::npos);
  for (const std::string& line : rig.log()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  const OscTraffic traffic = rig.traffic();
  for (const auto* list : {&traffic.accepted, &traffic.rejected})
    for (const std::string& line : *list) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST(OscTestTarget, NamesDefaultsAndRefusals) {
  UdpPeer listener;
  LiveRig rig;

  // Nothing open: an unknown name is still named; a known one finds OSC off.
  auto unknown = commands::osc_test_target(rig.state, "qlab");  // names match byte for byte
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "no destination named `qlab`");
  auto off = commands::osc_test_target(rig.state, "QLab");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().display(), "OSC is off.");
  EXPECT_FALSE(commands::osc_test_target(rig.state, std::nullopt));
  EXPECT_TRUE(rig.log().empty());

  rig.select("SIM0000000000001", listener.port(), free_udp_port());
  ASSERT_TRUE(commands::osc_test_target(rig.state, "QLab"));
  EXPECT_TRUE(rig.logged("sent      QLab 127.0.0.1:53000 /thump"));

  // Without a name: the selected unit's destination, under its prefix, output on or off.
  rig.state.lock()->draft->osc.prefix = "/deck";
  ASSERT_TRUE(commands::osc_test_target(rig.state, ""));
  EXPECT_EQ(listener.messages(1), (std::vector<Message>{Message{"/deck/ping", {}}}));
  EXPECT_TRUE(rig.logged("sent      default 127.0.0.1:" + std::to_string(listener.port()) + " /deck/ping"));

  // A destination that cannot be reached is logged and answered.
  rig.state.lock()->draft->osc.host = "::1";
  auto v6 = commands::osc_test_target(rig.state, std::nullopt);
  ASSERT_FALSE(v6);
  EXPECT_EQ(v6.error().display(), "::1 is an IPv6 address; use an IPv4 address");
  EXPECT_TRUE(rig.logged("error     default /deck/ping  ::1 is an IPv6 address; use an IPv4 address"));
}

// --- The mapping document ---------------------------------------------------------------------------------

TEST(MappingCommands, TheFirstChangeCreatesTheDefaultFileAndLaterOnesReplaceIt) {
  apptest::TempDir dir;
  const std::string file = dir / "sub/osc-mapping.toml";
  LiveRig rig;
  {
    auto inner = rig.state.lock();
    inner->mapping_path = file;
    load_default_mapping(*inner);  // no file yet: the factory mapping
  }
  auto first = commands::mapping_get(rig.state);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value().mapping, osc::MappingSet::make_default());
  EXPECT_EQ(first.value().path, file);
  EXPECT_EQ(first.value().notice, std::nullopt);
  EXPECT_EQ(mode_of(file), 0u);  // nothing written by reading

  osc::MappingSet m = osc::MappingSet::make_default();
  m.binding.front().rate_hz = 0;  // a finding, yet taken and stored
  auto set = commands::mapping_set(rig.state, m);
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(set.value().mapping, m);
  EXPECT_FALSE(set.value().report.errors.empty() && set.value().report.warnings.empty());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_file(file), set.value().toml);

  auto bad = commands::mapping_set_toml(rig.state, "[[target]\nname = ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(commands::mapping_get(rig.state).value().mapping, m);

  // The stored document is what the next start reads.
  LiveRig next;
  {
    auto inner = next.state.lock();
    inner->mapping_path = file;
    load_default_mapping(*inner);
  }
  auto again = commands::mapping_get(next.state);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().mapping, m);
  EXPECT_EQ(again.value().path, file);
}

TEST(MappingCommands, FilesNotChosenInADialogAreRefused) {
  LiveRig rig;
  auto load = commands::mapping_load_file(rig.state, "/etc/passwd");
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().view().code, "file_type");
  auto save = commands::mapping_save_file(rig.state, "/tmp/never-chosen.toml");
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().view().code, "file_not_chosen");
  EXPECT_EQ(commands::mapping_get(rig.state).value().path, std::nullopt);
}

TEST(MappingCommands, ALoadedMappingSurvivesUnitsComingAndGoing) {
  apptest::TempDir dir;
  const std::string file = dir / "show.toml";
  osc::MappingSet m = osc::MappingSet::make_default();
  m.target.push_back(osc::Target{"Lights", "127.0.0.1", 7700, true, ""});
  UdpPeer listener;
  LiveRig rig;
  rig.park("SIM0000000000002", listener.port(), free_udp_port());
  rig.select("SIM0000000000001", listener.port(), free_udp_port());
  {
    auto inner = rig.state.lock();
    ASSERT_TRUE(use_loaded_mapping(*inner, file, m));
  }
  EXPECT_EQ(commands::mapping_get(rig.state).value().mapping, m);
  {
    // The selected unit is parked: its engine goes with it, and the app's engine is made anew.
    auto inner = rig.state.lock();
    inner->parked.push_back(ParkedDevice{"sim:x",
                                         std::move(*inner->client),
                                         "SIM0000000000003",
                                         *inner->draft,
                                         *inner->stored,
                                         {},
                                         {},
                                         std::move(*inner->engine),
                                         {},
                                         std::nullopt,
                                         *inner->capabilities});
    inner->client.reset();
    inner->engine.reset();
    inner->draft.reset();
  }
  auto got = commands::mapping_get(rig.state);
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value().mapping, m);
  EXPECT_EQ(got.value().path, file);
  {
    auto inner = rig.state.lock();
    inner->parked.erase(inner->parked.begin());
  }
  EXPECT_EQ(commands::mapping_get(rig.state).value().mapping, m);
  {
    // Every unit parked, then let go of: no engine is left to hold the mapping.
    auto inner = rig.state.lock();
    inner->engine.reset();
    inner->parked.clear();
  }
  EXPECT_EQ(commands::mapping_get(rig.state).value().mapping, m);
}

TEST(MappingCommands, MergedBindingsAreSavedOrLeaveANotice) {
  apptest::TempDir dir;
  LiveRig rig;
  rig.state.lock()->mapping_path = dir / "osc-mapping.toml";
  osc::Binding mine = osc::MappingSet::make_default().binding.front();
  mine.preset = 2;
  osc::Binding other = mine;
  other.preset = 5;
  {
    auto inner = rig.state.lock();
    EXPECT_EQ(merge_bindings(*inner, {}, 2), 0u);
    // Bindings of two presets cannot go to one slot.
    EXPECT_EQ(merge_bindings(*inner, {mine, other}, 2), 0u);
  }
  auto d = commands::mapping_get(rig.state);
  ASSERT_TRUE(d);
  EXPECT_EQ(d.value().notice, "2 OSC messages in the file were kept for other presets and were not loaded");
  EXPECT_EQ(mode_of(dir / "osc-mapping.toml"), 0600u);

  // A folder where the file should be: the merge still counts, the notice says why it was not saved.
  rig.state.lock()->mapping_path = dir.path();
  {
    auto inner = rig.state.lock();
    EXPECT_EQ(merge_bindings(*inner, {mine}, 3), 1u);
    ASSERT_TRUE(inner->mapping_error);
    EXPECT_TRUE(inner->mapping_error->starts_with("The OSC messages were loaded but could not be saved. "))
        << *inner->mapping_error;
  }
}

// At start the app reads "osc-mapping.toml" from its data folder; a broken one is never overwritten.
TEST(MappingCommands, ABrokenFileAtStartIsNoticedOnceAndLeftAlone) {
  apptest::TempDir home;
  const std::string folder = home / std::string(settings::kIdentifier);
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/osc-mapping.toml";
  const std::string broken = "[[target]\nname = \"half\n";
  std::ofstream(file) << broken;

  apptest::AppOptions options;
  options.env["XDG_CONFIG_HOME"] = home.path();
  apptest::AppProcess app(options);
  ASSERT_TRUE(app.ok()) << app.failure();
  const apptest::Reply first = app.invoke("mapping_get");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(
      first.body.find(R"("notice":"Could not read )" + file + "; edits are not saved until it is fixed"),
      std::string::npos)
      << first.body;
  EXPECT_NE(first.body.find(R"("path":null)"), std::string::npos);
  const apptest::Reply second = app.invoke("mapping_get");
  EXPECT_NE(second.body.find(R"("notice":null)"), std::string::npos) << second.body;

  const nlohmann::json mapping = nlohmann::json::parse(second.body).at("mapping");
  const apptest::Reply set = app.invoke("mapping_set", nlohmann::json{{"mapping", mapping}}.dump());
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(read_file(file), broken);
}

}  // namespace
}  // namespace korven::app
