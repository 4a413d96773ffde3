/*
 * Drives a SimulatorDevice through a Client and checks the replies, events and state it reports.
 * Raw frames reach the status codes that the typed client calls would hide, and a fake clock lets
 * timeouts pass without waiting. A document here is just a text used as a key: Library maps it to
 * a configuration or a refusal, and the simulator consults Library through callbacks. A test
 * therefore registers a document before writing or previewing it, then looks at status, events or
 * the display snapshot.
 */
#include <gtest/gtest.h>

#include <map>

#include "device/client.hpp"
#include "device/config_write.hpp"
#include "device/preview_send.hpp"
#include "device/simulator_device.hpp"
#include "device_scripted_unit.hpp"
#include "protocol/commands.hpp"
#include "util/crc32.hpp"

namespace korven {
namespace {

using testing::FakeClock;
using testing::u32s;

// Stands in for the configuration core: documents are names of configurations the test registers.
struct Library {
  // The transparent comparator lets the callbacks look up a string_view without building a
  // std::string first.
  std::map<std::string, config::Config, std::less<>> configs;
  std::map<std::string, DocumentRefusal, std::less<>> refusals;
  // Configurations the simulator asked to have serialised, in order; entry 0 is the one registered
  // as "written-1".
  std::vector<config::Config> written;

  // The lambdas capture this, so the Library must stay at its address for as long as a device
  // holds the returned callbacks.
  UnitDocuments documents() {
    return UnitDocuments{
        [] { return std::string("factory"); },
        [this](std::string_view text) -> std::optional<config::Config> {
          auto it = configs.find(text);
          if (it == configs.end()) return std::nullopt;
          return it->second;
        },
        [this](std::string_view text) -> std::optional<config::UsbSection> {
          auto it = configs.find(text);
          if (it == configs.end()) return std::nullopt;
          return it->second.usb;
        },
        [this](std::string_view text) -> Result<config::Config, DocumentRefusal> {
          if (auto r = refusals.find(text); r != refusals.end()) return Err{r->second};
          if (auto c = configs.find(text); c != configs.end()) return c->second;
          return Err{DocumentRefusal{1, "E02"}};
        },
        [this](const config::Config& c) -> std::optional<std::string> {
          written.push_back(c);
          std::string name = "written-" + std::to_string(written.size());
          // Registering the new name makes the generated text readable again, so the simulator can
          // store it and later parse it like a document that was written.
          configs[name] = c;
          return name;
        },
    };
  }
};

config::Config with_presets(std::size_t n) {
  config::Config c;
  c.preset.resize(n);
  return c;
}

// Member order matters: members are destroyed in reverse, so the client and the device it owns go
// before the Library and clock that the device refers to.
struct Sim {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  Library lib;
  SimulatorDevice* unit = nullptr;
  std::unique_ptr<Client> client;

  Sim() {
    lib.configs["factory"] = with_presets(8);
    auto dev = std::make_unique<SimulatorDevice>(clock, lib.documents());
    // The plain pointer is taken before ownership moves into the Client. It gives tests the
    // simulator's own calls, such as injection and stored_toml, and is valid only while client
    // lives.
    unit = dev.get();
    client = std::make_unique<Client>(std::move(dev));
  }
  // Returns the reply whatever its status, so a test can compare refusal codes and payloads
  // directly.
  Frame raw(std::uint8_t cmd, Bytes payload = {}) {
    return client->call_within_raw(cmd, payload, false).value();
  }
  // The clock counts microseconds, hence the factor of 1000.
  void advance_ms(std::uint64_t ms) { clock->now += ms * 1000; }
  // Drains the queue, so each call returns just the events raised since the one before.
  std::vector<Bytes> events() {
    std::vector<Bytes> out;
    while (auto e = unit->poll_event()) out.push_back(e->payload);
    return out;
  }
  // Writes a registered document through the Client, returning the commit's outcome.
  Result<WriteStep, DeviceError> write(const std::string& text) {
    auto w = ConfigWrite::begin(*client, as_bytes(text));
    if (!w) return Err{w.error()};
    while (true) {
      // An error and a finished step leave the loop the same way; the caller tells them apart
      // through the Result.
      auto step = w->step(*client, *clock);
      if (!step || step->finished) return step;
    }
  }
};

// Builds a chunk payload: offset as four little-endian bytes, a one-byte length, then the data.
// The length byte always comes from data.size(), so tests of a wrong length spell out their bytes
// by hand.
Bytes chunk(std::uint32_t offset, std::string_view data) {
  Bytes p = u32s({offset});
  p.push_back(static_cast<std::uint8_t>(data.size()));
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

TEST(DeviceSimulator, IdentityReplies) {
  Sim s;
  // The word at offset 12 grows by 5 with each status request here: 5, then 10. After the reboot
  // request further down it reads 5 again, which shows that the count started over.
  Frame status = s.raw(cmd::GET_STATUS);
  EXPECT_EQ(get_u32(status.payload, 12), 5u);
  EXPECT_EQ(get_u32(s.raw(cmd::GET_STATUS).payload, 12), 10u);

  auto version = s.client->version();
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, (VersionInfo{2, "0.11.4", 0, "SIM0000000000001", "OSWK-0002"}));

  Frame caps = s.raw(cmd::GET_CAPABILITIES);
  // Twelve single bytes followed by three little-endian words. The last word, 0x1FF00 or 130816,
  // is what the client exposes as config_max_bytes, and WriteChunkRules checks that a write one
  // byte longer is refused.
  Bytes expected = {4, 4, 24, 24, 8, 128, 64, 2, 0xFF, 0x0F, 0xFF, 0xFF};
  push_u32(expected, 0x67FC);
  push_u32(expected, 0x200000);
  push_u32(expected, 0x1FF00);
  EXPECT_EQ(caps.payload, expected);
  EXPECT_EQ(s.client->capabilities()->config_max_bytes, 0x1FF00u);

  auto st = s.client->status();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->active_preset, 1);
  EXPECT_EQ(st->state, TransferState::Idle);
  // The stored text is the key itself, so its length is the 7 characters of "factory" and the CRC
  // covers those same characters.
  EXPECT_EQ(st->config_len, 7u);
  EXPECT_EQ(st->config_crc32, crc32(std::string_view("factory")));
  EXPECT_EQ(st->usb_cc, 1);
  EXPECT_EQ(st->led_budget_ma, 300) << "350 mA configured, capped at 300 on default USB power";

  EXPECT_EQ(s.raw(cmd::PING, {1, 2, 3}).payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(s.raw(cmd::DIAG).status, 1);
  EXPECT_EQ(s.raw(cmd::CONFIRM).status, 1);
  EXPECT_TRUE(s.client->select_preset(4));
  // Preset 9 is well formed but lies beyond the eight presets, giving status 7, while a missing
  // payload gives status 2. Neither leaves an event: the list below holds just the accepted change
  // to preset 4.
  EXPECT_EQ(s.client->select_preset(9).error().value, 7);
  EXPECT_EQ(s.raw(cmd::PRESET_SELECT).status, 2);
  EXPECT_EQ(s.events(), std::vector<Bytes>{(Bytes{2, 4})});
  EXPECT_EQ(s.client->reboot_request(1).value(), false);
  EXPECT_EQ(get_u32(s.raw(cmd::GET_STATUS).payload, 12), 5u);

  EXPECT_EQ(s.unit->description(),
            (DeviceDescription{"simulator", "OSWK-0002 KORVEN (simulated)", "sim://korven", true}));
  // A payload of 61 bytes is turned down as a frame error from transact itself, not as a reply
  // carrying a status.
  EXPECT_EQ(s.client->device().transact(Frame{0x01, 1, 0, Bytes(61, 0)}).error(),
            DeviceError::frame_error(FrameError::payload_too_long(61)));
}

TEST(DeviceSimulator, ReadsAndWritesItsDocument) {
  Sim s;
  EXPECT_EQ(s.client->read_config().value(), "factory");

  config::Config other = with_presets(8);
  other.device.active_preset = 3;
  // A budget of 100 lies below the 300 cap seen in IdentityReplies, so status reports it
  // unchanged.
  other.led.current_budget_ma = 100;
  s.lib.configs["other"] = other;
  EXPECT_EQ(s.write("other").value(), (WriteStep{true, false}));
  EXPECT_EQ(s.unit->stored_toml(), "other");
  EXPECT_EQ(s.client->status()->active_preset, 3);
  EXPECT_EQ(s.client->status()->led_budget_ma, 100);
  EXPECT_EQ(s.client->status()->lock_owner, LockOwner::None);
  // A commit that does not re-enumerate leaves no event, even though the active preset changed
  // from 1 to 3.
  EXPECT_TRUE(s.events().empty());
}

TEST(DeviceSimulator, WriteChunkRules) {
  Sim s;
  // Announces ten bytes with their true CRC. The chunks below may misbehave, but the commit can
  // pass the CRC check only if exactly "0123456789" was kept.
  ASSERT_EQ(s.raw(cmd::CONFIG_WRITE_BEGIN, u32s({10, crc32(std::string_view("0123456789"))})).status, 0);
  EXPECT_EQ(s.client->status()->state, TransferState::ConfigWrite);
  EXPECT_EQ(s.client->status()->lock_owner, LockOwner::Hid);
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, chunk(0, "012345")).status, 0);
  // Six bytes have arrived, so offset 8 would leave a gap at 6 and 7. The next chunk starts at 6
  // and fills the write to ten.
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, chunk(8, "89")).status, 7);
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, chunk(6, "6789")).status, 0);
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, chunk(0, "xxxxxx")).status, 0)
      << "a repeat within what arrived is ignored";
  // Offset 8 plus three bytes ends at 11, past the ten announced.
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, chunk(8, "xxx")).status, 7);
  // Three malformed chunks: no length byte, a length of 56 with no data behind it, and a length of
  // 3 with one byte behind it. These get status 2, unlike the well-formed chunks with a bad
  // offset, which get 7.
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, {0, 0, 0, 0}).status, 2);
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, {0, 0, 0, 0, 56}).status, 2);
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, {0, 0, 0, 0, 3, 'a'}).status, 2);
  // An offset near 2^32 plus its length wraps in 32 bits; it must be refused, not written.
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, chunk(0xFFFFFFFE, "abcd")).status, 7);
  // Status 6 rather than 4 means the CRC matched, which also proves that the repeated "xxxxxx" did
  // not overwrite the first six bytes.
  EXPECT_EQ(s.raw(cmd::CONFIG_COMMIT).status, 6) << "\"0123456789\" is no document";
  EXPECT_EQ(s.client->status()->state, TransferState::Idle);

  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_BEGIN, u32s({0, 0})).status, 7);
  // One byte more than the 130816 the capabilities announce.
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_BEGIN, u32s({130817, 0})).status, 7);
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_BEGIN, {1, 0, 0, 0}).status, 2);
  // The refused begins above opened no write, so there is nothing to commit.
  EXPECT_EQ(s.raw(cmd::CONFIG_COMMIT).status, 3);
  EXPECT_EQ(s.raw(cmd::CONFIG_READ_CHUNK, u32s({0xFFFFFFF0})).status, 7);
  EXPECT_EQ(s.raw(cmd::CONFIG_READ_CHUNK, {0}).status, 2);
}

TEST(DeviceSimulator, WrongCrcIsRefusedAndClosesTheWrite) {
  Sim s;
  ASSERT_EQ(s.raw(cmd::CONFIG_WRITE_BEGIN, u32s({4, 1234})).status, 0);
  ASSERT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, chunk(0, "abcd")).status, 0);
  // Status 4 is the CRC mismatch. The chunk after it gets 3, no write open, so a new attempt has
  // to start from CONFIG_WRITE_BEGIN, and the stored document is untouched.
  EXPECT_EQ(s.raw(cmd::CONFIG_COMMIT).status, 4);
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, chunk(0, "abcd")).status, 3);
  EXPECT_EQ(s.unit->stored_toml(), "factory");
}

TEST(DeviceSimulator, CommitRefusalsCarryLineAndRule) {
  Sim s;
  s.lib.refusals["unknown key"] = {0, "E03"};
  s.lib.refusals["schema 2"] = {0, "E01"};
  s.lib.refusals["syntax"] = {7, "E02"};
  s.lib.configs["nine presets"] = with_presets(9);
  const std::pair<std::string, Bytes> cases[] = {
      {"unknown key", {0, 0, 'E', '0', '3', 0}},    {"schema 2", {0, 0, 'E', '0', '1', 0}},
      {"syntax", {7, 0, 'E', '0', '2', 0}},         {"nine presets", {0, 0, 'E', '0', '7', 0}},
      {"bad \xFF utf-8", {0, 0, 'E', '0', '2', 0}},
  };
  for (const auto& [text, payload] : cases) {
    ASSERT_EQ(
        s.raw(cmd::CONFIG_WRITE_BEGIN, u32s({static_cast<std::uint32_t>(text.size()), crc32(text)})).status,
        0);
    ASSERT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, chunk(0, text)).status, 0);
    Frame commit = s.raw(cmd::CONFIG_COMMIT);
    EXPECT_EQ(commit.status, 6) << text;
    EXPECT_EQ(commit.payload, payload) << text;
    EXPECT_EQ(s.client->status()->state, TransferState::Idle);
  }
  // The same refusal seen through ConfigWrite, where the client decodes the payload into the line
  // and rule of its message.
  auto via_client = s.write("nine presets");
  EXPECT_EQ(
      via_client.error().display(),
      "the device answered command 0x14 with Validation: the configuration failed validation on the device "
      "(line 0, rule E07)");
  // The rule field is four characters wide: "E04" is padded with a zero and "ABCDE" loses its last
  // letter.
  EXPECT_EQ(validation_payload(12, "E04"), (Bytes{12, 0, 'E', '0', '4', 0}));
  EXPECT_EQ(validation_payload(1, "ABCDE"), (Bytes{1, 0, 'A', 'B', 'C', 'D'}));
}

TEST(DeviceSimulator, KeyboardEnabledReenumerates) {
  Sim s;
  config::Config keyboard = with_presets(8);
  keyboard.usb.keyboard_enabled = true;
  s.lib.configs["keyboard"] = keyboard;
  // Both renamed variants keep the keyboard enabled, so between the first three writes the name is
  // the sole difference.
  config::Config renamed = keyboard;
  renamed.usb.name = "KORVEN";
  s.lib.configs["renamed to default"] = renamed;
  renamed.usb.name = "KORVEN Stage";
  s.lib.configs["renamed"] = renamed;

  // The second member of WriteStep tells whether the device re-enumerates. When it does, the
  // simulator also queues the event {5}.
  EXPECT_EQ(s.write("keyboard").value(), (WriteStep{true, true}));
  EXPECT_EQ(s.events(), std::vector<Bytes>{Bytes{5}});
  // Against the 0x67FC of the factory document, enabling the keyboard adds bit 1: 0x67FC + 2 =
  // 0x67FE. Going back to "factory" clears it again.
  EXPECT_EQ(s.client->capabilities()->flags, 0x67FEu);
  EXPECT_EQ(s.write("renamed to default").value(), (WriteStep{true, false})) << "no name counts as KORVEN";
  EXPECT_EQ(s.write("renamed").value(), (WriteStep{true, true}));
  EXPECT_EQ(s.write("factory").value(), (WriteStep{true, true}));
  EXPECT_EQ(s.client->capabilities()->flags, 0x67FCu);
}

TEST(DeviceSimulator, DiffPreviews) {
  Sim s;
  // The two texts share 45 leading and 50 trailing characters. Their middles, 5 and 14 characters
  // long, differ in both first and last letter, so a difference between them is exactly the
  // middle.
  const std::string first = std::string(45, 'a') + "first" + std::string(50, 'z');
  const std::string second = std::string(45, 'a') + "the second one" + std::string(50, 'z');
  config::Config preview = with_presets(8);
  // The document's own preset is 6, so a 6 in status means that the preview brought no preset of
  // its own, and another number means that it did.
  preview.device.active_preset = 6;
  s.lib.configs[first] = preview;
  s.lib.configs[second] = preview;

  // No base yet: a difference is refused and the whole document goes instead.
  auto p1 =
      PreviewSend::make(as_bytes(first), as_bytes(std::string(45, 'a') + std::string(50, 'z')), false, 0);
  PreviewStep step{};
  while (!step.finished) step = p1.step(*s.client).value();
  // The whole text of 45 + 5 + 50 = 100 bytes was sent, not the 5 bytes of the difference.
  EXPECT_EQ(step.bytes_sent, first.size());
  EXPECT_EQ(s.client->status()->active_preset, 6);

  // The first preview was applied and is now the base, so just "the second one", 14 bytes,
  // travels. The preset 3 passed here overrides the document's 6.
  auto p2 = PreviewSend::make(as_bytes(second), as_bytes(first), true, 3);
  step = {};
  while (!step.finished) step = p2.step(*s.client).value();
  EXPECT_EQ(step.bytes_sent, 14u);
  EXPECT_EQ(s.client->status()->active_preset, 3);
  // Keeping 10 bytes at each end is valid against the text just applied, so this begin succeeds.
  // It also consumes the base, which is why the identical request after it gets status 7.
  EXPECT_EQ(
      s.raw(cmd::PREVIEW_BEGIN, u32s({static_cast<std::uint32_t>(second.size()), crc32(second), 10, 10}))
          .status,
      0);
  EXPECT_EQ(
      s.raw(cmd::PREVIEW_BEGIN, u32s({static_cast<std::uint32_t>(second.size()), crc32(second), 10, 10}))
          .status,
      7)
      << "the base was used up";
  // 0xFFFFFFFF plus 2 wraps to 1 in 32 bits, so the bound has to hold without that wrap.
  EXPECT_EQ(s.raw(cmd::PREVIEW_CHUNK, chunk(0xFFFFFFFF, "ab")).status, 7);

  // Preset byte 8 is the last preset that plays.
  auto p8 = PreviewSend::make(as_bytes(first), std::nullopt, true, 8);
  step = {};
  while (!step.finished) step = p8.step(*s.client).value();
  EXPECT_EQ(s.client->status()->active_preset, 8);
  // Keep prefix 0xFFFFFFFF and keep tail 0x21 add up to 0x20 in 32 bits, inside the applied text.
  Bytes wrap = u32s({static_cast<std::uint32_t>(first.size()), crc32(first), 0xFFFFFFFF, 0x21});
  EXPECT_EQ(s.raw(cmd::PREVIEW_BEGIN, wrap).status, 7);
  // Any refusal will do here; the point is that an offset whose end wraps to 4 is not accepted.
  EXPECT_NE(s.raw(cmd::PREVIEW_CHUNK, chunk(0xFFFFFFFF, "abcde")).status, 0);

  ASSERT_TRUE(s.client->preview_end());
  // This is the first drain in the test, so the previews themselves raised no events. The second
  // byte is 0 for a preview ended on request; TimedServices sees 1 when it runs out.
  EXPECT_EQ(s.events(), std::vector<Bytes>{(Bytes{6, 0})});
  // Ending the preview brings back the stored document, whose active preset is 1.
  EXPECT_EQ(s.client->status()->active_preset, 1);
  EXPECT_EQ(s.raw(cmd::PREVIEW_APPLY).status, 3);
}

TEST(DeviceSimulator, TimedServices) {
  Sim s;
  ASSERT_EQ(s.raw(cmd::CONFIG_WRITE_BEGIN, u32s({8, crc32(std::string_view("factory!"))})).status, 0);
  // Two waits of 4 s add up to more than the 5 s limit, so the second chunk is accepted only
  // because the first one restarted the timer.
  s.advance_ms(4000);
  ASSERT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, chunk(0, "fact")).status, 0);
  s.advance_ms(4000);
  ASSERT_EQ(s.raw(cmd::CONFIG_WRITE_CHUNK, chunk(4, "ory!")).status, 0) << "each chunk keeps the write open";
  // The status request 2000 ms after the last chunk does not restart the timer. The commit comes
  // 5100 ms after that chunk but 3100 ms after the status request, and still finds the write
  // closed.
  s.advance_ms(2000);
  EXPECT_EQ(s.raw(cmd::GET_STATUS).payload[1], 2);
  s.advance_ms(3100);
  EXPECT_EQ(s.raw(cmd::CONFIG_COMMIT).status, 3) << "5 s without chunks closes the write";

  s.lib.configs["live"] = with_presets(8);
  auto p = PreviewSend::make(as_bytes("live"), std::nullopt, false, 0);
  while (!p.step(*s.client).value().finished) {
  }
  // The preview is still alive at 2900 ms and has ended by 3000 ms. The poll in between would have
  // postponed the end if it counted as activity.
  s.advance_ms(2900);
  EXPECT_TRUE(s.events().empty());
  s.advance_ms(100);
  EXPECT_EQ(s.events(), std::vector<Bytes>{(Bytes{6, 1})}) << "polling events alone does not keep a preview";
}

TEST(DeviceSimulator, InjectedInputProducesEvents) {
  Sim s;
  config::Config c = with_presets(8);
  // The device-wide channel 2 is the fallback. Pot 2 and key "fn:2" carry channels of their own,
  // so the last byte of each event shows which setting was used.
  c.device.midi_channel = 2;
  c.preset[0].pot.push_back(config::PotMap{});
  c.preset[0].pot.back().index = 2;
  c.preset[0].pot.back().channel = 5;
  c.preset[0].pot.back().resolution = config::Resolution::Bit14;
  c.preset[0].key.push_back(config::KeyMap{});
  c.preset[0].key.back().id = "fn:2";
  c.preset[0].key.back().channel = 9;
  s.lib.configs["mapped"] = c;
  ASSERT_TRUE(s.write("mapped"));

  // Control values run to 4095 and are scaled to the event's range, rounding down: 2048 * 127 /
  // 4095 = 63.5 gives 63. For the 14-bit pot, 4095 becomes 16383, sent as 0xFF, 0x3F, and 60000 is
  // held to the same maximum.
  EXPECT_TRUE(s.unit->inject_control(0, 1, 4095));
  EXPECT_TRUE(s.unit->inject_control(0, 1, 2048));
  EXPECT_TRUE(s.unit->inject_control(1, 2, 4095));
  EXPECT_TRUE(s.unit->inject_control(1, 2, 60000));
  // Kind 3 is reported as kind 2, index 25, on channel 0 rather than the fallback 2. Index 17 of
  // kind 2 picks up channel 9, so it is the control that "fn:2" names.
  EXPECT_TRUE(s.unit->inject_control(3, 1, 1));
  EXPECT_TRUE(s.unit->inject_control(2, 17, 1));
  EXPECT_TRUE(s.unit->inject_control(2, 3, 0));
  // Controls that do not exist return false and leave no event: nine injections, seven expected
  // entries.
  EXPECT_FALSE(s.unit->inject_control(0, 5, 1));
  EXPECT_FALSE(s.unit->inject_control(3, 2, 1));
  const std::vector<Bytes> expected = {
      {3, 0, 1, 127, 0, 127, 0, 2},         {3, 0, 1, 63, 0, 127, 0, 2}, {3, 1, 2, 0xFF, 0x3F, 0xFF, 0x3F, 5},
      {3, 1, 2, 0xFF, 0x3F, 0xFF, 0x3F, 5}, {3, 2, 25, 1, 0, 127, 0, 0}, {3, 2, 17, 1, 0, 127, 0, 9},
      {3, 2, 3, 0, 0, 127, 0, 2},
  };
  EXPECT_EQ(s.events(), expected);

  // A document that does not read: full scale 127, channel 0.
  s.lib.configs.erase("mapped");
  EXPECT_TRUE(s.unit->inject_control(0, 4, 4095));
  EXPECT_EQ(s.events(), std::vector<Bytes>{(Bytes{3, 0, 4, 127, 0, 127, 0, 0})});

  // Raw values do not become control events, which the final empty drain confirms. A raw value
  // above 4095 is accepted, while index 0 and kind 2 are turned down.
  EXPECT_TRUE(s.unit->inject_raw(1, 4, 9000));
  EXPECT_FALSE(s.unit->inject_raw(1, 0, 1));
  EXPECT_FALSE(s.unit->inject_raw(2, 1, 1));
  EXPECT_TRUE(s.events().empty());
}

TEST(DeviceSimulator, CalibrationStoresRows) {
  Sim s;
  // The second argument is a bit mask of controls: 15 selects all four, 1 selects control 1 and 2
  // selects control 2. The refused starts at the end show that 0 and 16 fall outside it.
  ASSERT_TRUE(s.client->cal_start(0, 15));
  auto first = s.client->cal_poll().value();
  EXPECT_EQ(first.raw, (std::vector<std::uint16_t>{224, 839, 1453, 2067}));
  EXPECT_EQ(s.client->cal_poll()->raw, (std::vector<std::uint16_t>{429, 1043, 1658, 2272}));
  EXPECT_EQ(s.client->status()->state, TransferState::Calibrating);
  // A running calibration blocks other transfers: a configuration write gets 3, a firmware update
  // 5.
  EXPECT_EQ(s.raw(cmd::CONFIG_WRITE_BEGIN, u32s({4, 0})).status, 3);
  EXPECT_EQ(s.raw(cmd::FW_BEGIN, u32s({512, 0})).status, 5);
  EXPECT_EQ(s.client->cal_stop(false).value(), 0);
  EXPECT_EQ(s.client->cal_stop(false).error().value, 3);

  // Ten samples are not enough for control 1, eleven are.
  ASSERT_TRUE(s.client->cal_start(0, 1));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(s.client->cal_poll());
  EXPECT_EQ(s.client->cal_stop(true).value(), 1);
  EXPECT_TRUE(s.lib.written.empty());
  ASSERT_TRUE(s.client->cal_start(0, 1));
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(s.client->cal_poll());
  EXPECT_EQ(s.client->cal_stop(true).value(), 0);
  ASSERT_EQ(s.lib.written.size(), 1u);
  EXPECT_EQ(s.lib.written[0].calibration.fader, (std::vector<config::FaderCalibration>{{1, 224, 2272, 6}}));
  EXPECT_EQ(s.unit->stored_toml(), "written-1");

  // Knob 2 injected at both ends, centre marked in between.
  ASSERT_TRUE(s.client->cal_start(1, 2));
  ASSERT_TRUE(s.unit->inject_raw(1, 2, 100));
  ASSERT_TRUE(s.client->cal_poll());
  ASSERT_TRUE(s.unit->inject_raw(1, 2, 2000));
  Frame mark = s.raw(cmd::CAL_MARK, {1});
  // The mask comes first, then one little-endian value for each of four controls. Control 2 holds
  // 0xD0, 0x07, which is 2000, and the unselected ones stay 0.
  EXPECT_EQ(mark.payload, (Bytes{2, 0, 0, 0xD0, 0x07, 0, 0, 0, 0}));
  ASSERT_TRUE(s.unit->inject_raw(1, 2, 4095));
  ASSERT_TRUE(s.client->cal_poll());
  EXPECT_EQ(s.client->cal_stop(true).value(), 0);
  ASSERT_EQ(s.lib.written.size(), 2u);
  // The fader row from the earlier calibration survives, because saving starts from the stored
  // document, by now "written-1".
  EXPECT_EQ(s.lib.written[1].calibration.fader.size(), 1u);
  EXPECT_EQ(s.lib.written[1].calibration.pot,
            (std::vector<config::PotCalibration>{{2, 100, 4095, std::uint16_t{2000}, 24}}));

  EXPECT_EQ(s.raw(cmd::CAL_START, {0, 0}).status, 7);
  EXPECT_EQ(s.raw(cmd::CAL_START, {0, 16}).status, 7);
  EXPECT_EQ(s.raw(cmd::CAL_START, {2, 1}).status, 7);
  EXPECT_EQ(s.raw(cmd::CAL_MARK, {1}).status, 3);
  // With no calibration running a valid mark gets 3 but this one gets 7, so the argument is
  // checked before the state.
  EXPECT_EQ(s.raw(cmd::CAL_MARK, {3}).status, 7);
}

TEST(DeviceSimulator, LedsAndOled) {
  Sim s;
  auto fresh = s.unit->display_state();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->leds, std::vector<Rgb>(24, Rgb{0, 0, 0}));
  EXPECT_FALSE(fresh->leds_shown);
  EXPECT_EQ(fresh->oled_lines, std::vector<std::string>(8));
  EXPECT_EQ(fresh->oled_softkeys, (std::vector<std::string>{"MENU", "PRESET"}));
  EXPECT_FALSE(fresh->oled_shown);
  EXPECT_EQ(fresh->oled_frame, std::nullopt);

  EXPECT_EQ(s.raw(cmd::LED_SET, {2, 0, 1, 2, 3, 1, 4, 5}).status, 2);
  // LED indexes run from 0 to 23, so the second entry is out of range, but the first has already
  // been applied.
  EXPECT_EQ(s.raw(cmd::LED_SET, {2, 0, 1, 2, 3, 24, 4, 5, 6}).status, 7);
  EXPECT_EQ(s.raw(cmd::LED_SET, {1, 23, 7, 7, 7}).status, 0);
  EXPECT_EQ(s.unit->display_state()->leds[0], (Rgb{1, 2, 3})) << "entries before a bad one stay";
  // 24 LEDs of three bytes make 72, more than one payload can carry. Checking LEDs 0 and 23 covers
  // both ends of the frame and shows that the earlier colour of LED 0 was replaced.
  std::array<std::array<std::uint8_t, 3>, 24> frame{};
  frame[23] = {9, 8, 7};
  ASSERT_TRUE(s.client->led_frame(frame));
  auto shown = s.unit->display_state();
  EXPECT_TRUE(shown->leds_shown);
  EXPECT_EQ(shown->leds[23], (Rgb{9, 8, 7}));
  EXPECT_EQ(shown->leds[0], (Rgb{0, 0, 0}));
  // Five colours starting at LED 20 would end at LED 24, one past the last.
  EXPECT_EQ(s.raw(cmd::LED_FRAME, {1, 20, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5}).status, 7);
  EXPECT_EQ(s.raw(cmd::LED_FRAME, {0, 19, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5}).status, 0)
      << "LEDs 19 to 23 are the last five";
  EXPECT_EQ(s.raw(cmd::LED_FRAME, {0, 23, 1, 1, 1}).status, 0);
  EXPECT_EQ(s.raw(cmd::LED_FRAME, {0, 24}).status, 7);
  EXPECT_EQ(s.raw(cmd::LED_BRIGHTNESS, {100}).status, 0);
  EXPECT_EQ(s.raw(cmd::LED_BRIGHTNESS, {101}).status, 7);
  ASSERT_TRUE(s.client->release_leds());
  EXPECT_FALSE(s.unit->display_state()->leds_shown);

  ASSERT_TRUE(s.client->oled_text(5, 0, 0, as_bytes("below")));
  ASSERT_TRUE(s.client->oled_text(2, 3, 3, as_bytes("Hi")));
  auto oled = s.unit->display_state();
  EXPECT_EQ(oled->oled_lines[2], "   Hi");
  EXPECT_TRUE(oled->oled_inverted[2]);
  EXPECT_EQ(oled->oled_lines[5], "") << "flag 2 empties the lines below";
  EXPECT_TRUE(oled->oled_host_control);
  ASSERT_TRUE(s.client->oled_softkey(1, as_bytes("BACK")));
  EXPECT_EQ(s.raw(cmd::OLED_TEXT, {8, 0, 0}).status, 7);

  // The offset 0x03FC is 1020, so four bytes end exactly at 1023, the last byte of the frame. The
  // next offset, 1021, would run one byte past it and is refused.
  Bytes bitmap = {3, 0xFC, 0x03};
  bitmap.insert(bitmap.end(), 4, 0xFF);
  EXPECT_EQ(s.raw(cmd::OLED_BITMAP, bitmap).status, 0);
  EXPECT_EQ(s.unit->display_state()->oled_frame->at(1023), 0xFF);
  EXPECT_EQ(s.raw(cmd::OLED_BITMAP, {1, 0xFD, 0x03, 1, 2, 3, 4}).status, 7);
  ASSERT_TRUE(s.client->oled_release());
  auto released = s.unit->display_state();
  EXPECT_FALSE(released->oled_shown);
  EXPECT_EQ(released->oled_frame, std::nullopt);
  // Releasing the display drops the bitmap but keeps the softkey label that the host set.
  EXPECT_EQ(released->oled_softkeys[1], "BACK");
}

// Builds one 512-byte UF2 block: eight little-endian words as a 32-byte header, the board name as
// payload, zeros up to byte 508 and the closing word. The 9 in the header is the length of
// "OSWK-0002", so the two must change together.
Bytes uf2_image() {
  Bytes block;
  for (std::uint32_t v : {0x0A324655u, 0x9E5D5157u, 0x2000u, 0x10000000u, 9u, 0u, 1u, 0xE48BFF56u})
    push_u32(block, v);
  for (char c : std::string("OSWK-0002")) block.push_back(static_cast<std::uint8_t>(c));
  block.resize(508, 0);
  push_u32(block, 0x0AB16F30);
  return block;
}

TEST(DeviceSimulator, FirmwareUpdateEmulation) {
  Sim s;
  const Bytes image = uf2_image();
  ASSERT_TRUE(s.client->fw_begin(static_cast<std::uint32_t>(image.size()), crc32(image)));
  // A chunk carries at most 55 bytes, so 512 bytes take nine full chunks and one of 17.
  for (std::size_t at = 0; at < image.size(); at += 55) {
    const std::size_t n = std::min<std::size_t>(55, image.size() - at);
    ASSERT_TRUE(s.client->fw_chunk(static_cast<std::uint32_t>(at), ByteView(image).subspan(at, n)));
  }
  Frame status = s.raw(cmd::FW_STATUS);
  // Both words after the first byte read 0x200, or 512: the bytes received and the bytes
  // announced.
  EXPECT_EQ(status.payload, (Bytes{1, 0, 2, 0, 0, 0, 2, 0, 0}));
  // 0xFFFFFFF0 plus 20 wraps to 4 in 32 bits, which must not pass as a repeat. The commit after it
  // still succeeds, so the refused chunk left the image alone.
  EXPECT_EQ(s.raw(cmd::FW_CHUNK, chunk(0xFFFFFFF0, std::string(20, 'x'))).status, 7);
  EXPECT_EQ(s.client->fw_commit().value(), true);
  // Each accepted image raises the last part of the version by one, and the commit queues the
  // re-enumeration event {5}.
  EXPECT_EQ(s.client->version()->firmware, "0.11.5");
  EXPECT_EQ(s.events(), std::vector<Bytes>{Bytes{5}});
  EXPECT_EQ(s.raw(cmd::FW_COMMIT).status, 3);

  // The CRC is correct for these 512 bytes of value 7, so the refusal F01 comes from the content
  // and not from the transfer.
  const Bytes not_uf2(512, 7);
  ASSERT_TRUE(s.client->fw_begin(512, crc32(not_uf2)));
  for (std::size_t at = 0; at < 512; at += 55)
    ASSERT_TRUE(s.client->fw_chunk(static_cast<std::uint32_t>(at),
                                   ByteView(not_uf2).subspan(at, std::min<std::size_t>(55, 512 - at))));
  Frame refused = s.raw(cmd::FW_COMMIT);
  EXPECT_EQ(refused.status, 6);
  EXPECT_EQ(refused.payload, (Bytes{0, 0, 'F', '0', '1', 0}));

  ASSERT_TRUE(s.client->fw_begin(512, 0));
  EXPECT_EQ(s.raw(cmd::FW_COMMIT).status, 4);
  // One byte above the 0x200000 announced in the capabilities.
  EXPECT_EQ(s.raw(cmd::FW_BEGIN, u32s({0x200001, 0})).status, 7);

  EXPECT_TRUE(s.unit->inject_firmware(image));
  EXPECT_FALSE(s.unit->inject_firmware(not_uf2));
  // Two images were accepted in this test, so the version stands at 0.11.6; the refused injection
  // did not count.
  EXPECT_EQ(s.client->version()->firmware, "0.11.6");
}

// Random requests, biased towards the command table and the payload sizes its checks look at: every
// one is answered with the request's command and sequence number and a payload that fits a report.
TEST(DeviceSimulator, AnswersEveryRequestWithinItsBounds) {
  Sim s;
  s.lib.configs["x"] = with_presets(8);
  // A fixed seed gives the same number stream on each run. It must not be zero, since shifts and
  // exclusive-ors would then yield zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::uint8_t commands[] = {0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                   0x19, 0x20, 0x21, 0x22, 0x23, 0x26, 0x30, 0x31, 0x32, 0x33, 0x34, 0x40,
                                   0x41, 0x42, 0x43, 0x50, 0x70, 0x71, 0x72, 0x73, 0x74, 0x7F, 0x99};
  for (int i = 0; i < 50000; ++i) {
    const std::uint8_t cmd = commands[next() % std::size(commands)];
    Bytes payload(next() % 61);
    for (auto& b : payload) {
      const std::uint64_t r = next();
      // About a quarter of the bytes are 0xFF and a quarter 0, to hit wrapping offsets and empty
      // fields; the rest are below 64, where plausible lengths and indexes lie. The choice uses
      // the low bits of r, so the value is taken from higher ones.
      b = static_cast<std::uint8_t>(r % 4 == 0 ? 0xFF : r % 4 == 1 ? 0 : (r >> 8) % 64);
    }
    const auto seq = static_cast<std::uint8_t>(i % 255);
    auto answer = s.unit->transact(Frame{cmd, seq, 0, payload});
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->cmd, cmd);
    EXPECT_EQ(answer->seq, seq);
    ASSERT_LE(answer->payload.size(), kMaxPayload);
    // Jumps of up to 5999 ms are long enough to trigger both the 5 s write timeout and the 3 s
    // preview timeout in the middle of a transfer.
    if (i % 97 == 0) s.advance_ms(next() % 6000);
    // Kinds up to 4 and indexes up to 26 include controls that do not exist, so the result is
    // ignored.
    if (i % 13 == 0) s.unit->inject_control(next() % 5, next() % 27, static_cast<std::uint16_t>(next()));
    if (i % 7 == 0) (void)s.unit->poll_event();
  }
}

}  // namespace
}  // namespace korven
