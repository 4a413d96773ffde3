// Port lists, monitors and outputs over the in-memory MIDI service.
#include <gtest/gtest.h>

#include <chrono>

#include "midi/memory_backend.hpp"
#include "midi/midi_monitor.hpp"
#include "midi/midi_out.hpp"
#include "midi/midi_ports.hpp"

using namespace korven;
using namespace korven::midi;

namespace {

using Names = std::vector<std::string>;

// Runs port listing, monitoring and sending against an in-memory MIDI service whose ports and
// failures each test sets up. Ports are addressed by label when opened but by index when the test
// plays into or inspects the service, so the order given in the constructor matters. Played
// messages reach a monitor's queue asynchronously, hence wait_delivered before each drain that
// expects them. The open counters show that failed opens and destroyed objects give their clients
// back.
class MidiIo : public testing::Test {
 protected:
  MidiIo() {
    service.set_inputs({"Keys", "Keys", std::nullopt, "Pads", std::nullopt});
    service.set_outputs({"Synth", std::nullopt, "Synth"});
  }
  MemoryBackend service;
};

TEST_F(MidiIo, PortListsAreUniqueLabelsWithoutTheEmptyOne) {
  // Repeated names are numbered from the second on. Both unreadable names become the empty label:
  // the first is left out of the list, the second shows as " (2)".
  EXPECT_EQ(input_ports(service).value(), (Names{"Keys", "Keys (2)", "Pads", " (2)"}));
  EXPECT_EQ(output_ports(service).value(), (Names{"Synth", "Synth (2)"}));
  EXPECT_EQ(service.clients_open(), 0u);

  service.set_unavailable("no sequencer");
  // Both functions have the same signature, so one loop checks that they report the same failure.
  for (auto* list : {&input_ports, &output_ports}) {
    auto r = (*list)(service);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), MidiError::unavailable("no sequencer"));
    EXPECT_EQ(r.error().display(), "could not open MIDI: no sequencer");
  }
}

TEST_F(MidiIo, MonitorDecodesWhatItsOwnPortPlays) {
  auto monitor = MidiMonitor::open("Keys (2)", service);
  ASSERT_TRUE(monitor.ok()) << monitor.error().display();
  const auto before = std::chrono::system_clock::now();
  // Must not show up in the drain, although its port has the same raw name as the monitored one.
  service.play(0, {0x90, 0x3C, 0x64});  // the other port named Keys
  service.play(1, {0xB0, 0x07, 0x64});
  service.play(1, {0xF8});
  service.wait_delivered();
  auto events = monitor->drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].summary, "CC 7 = 100");
  EXPECT_EQ(events[0].port, "Keys (2)");
  EXPECT_EQ(events[1].kind, "clock");
  // Cut down to whole milliseconds like the event's timestamp, so an event in the same millisecond
  // still passes.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  EXPECT_GE(events[0].timestamp_ms, static_cast<std::uint64_t>(ms));
  EXPECT_LE(events[0].timestamp_ms, events[1].timestamp_ms);
  EXPECT_TRUE(monitor->drain().empty());
}

TEST_F(MidiIo, AnUndrainedMonitorKeepsTheFirst4096) {
  auto monitor = MidiMonitor::open("Pads", service);
  ASSERT_TRUE(monitor.ok());
  // Splits i over two data bytes that stay below 128, so each message is distinct and shows its
  // position in the sequence.
  for (int i = 0; i < 5000; ++i)
    service.play(3, {0xB0, static_cast<std::uint8_t>(i / 128), static_cast<std::uint8_t>(i % 128)});
  service.wait_delivered();
  auto events = monitor->drain();
  ASSERT_EQ(events.size(), MidiMonitor::kQueueLimit);
  EXPECT_EQ(events.front().raw, (Bytes{0xB0, 0, 0}));
  // The last one kept is number 4095, with data bytes 31 and 127; the 904 after it were dropped.
  EXPECT_EQ(events.back().raw, (Bytes{0xB0, 4095 / 128, 4095 % 128}));
  // Room again after a drain.
  service.play(3, {0xC0, 1});
  service.wait_delivered();
  EXPECT_EQ(monitor->drain().size(), 1u);
}

TEST_F(MidiIo, MonitorOpenFailures) {
  auto missing = MidiMonitor::open("Keys (3)", service);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "no MIDI input port named `Keys (3)`");
  // The empty label is never listed, but it names the first unreadable port.
  EXPECT_TRUE(MidiMonitor::open("", service).ok());

  service.fail_connects(true);
  auto busy = MidiMonitor::open("Pads", service);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().kind, MidiError::Kind::Busy);
  // Connects are still set to fail, so this also shows that an unavailable service is reported
  // before a busy port.
  service.set_unavailable("gone");
  EXPECT_EQ(MidiMonitor::open("Pads", service).error().kind, MidiError::Kind::Unavailable);
  EXPECT_EQ(service.clients_open(), 0u);
}

TEST_F(MidiIo, ADroppedMonitorClosesItsConnection) {
  {
    auto monitor = MidiMonitor::open("Pads", service);
    ASSERT_TRUE(monitor.ok());
    EXPECT_EQ(service.connections_open(), 1u);
    // The connection moves along and must close once, when this object dies, not when the emptied
    // one does.
    MidiMonitor moved = std::move(monitor).value();
    service.play(3, {0xF8});
    service.wait_delivered();
    EXPECT_EQ(moved.drain().size(), 1u);
  }
  EXPECT_EQ(service.connections_open(), 0u);
  EXPECT_EQ(service.clients_open(), 0u);
  // Playing to a port whose monitor is gone must be harmless.
  service.play(3, {0xF8});
  service.wait_delivered();
}

TEST_F(MidiIo, OutputSendsCheckedMessagesToItsPort) {
  auto out = MidiOut::open("Synth (2)", service);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(out->name(), "Synth (2)");
  EXPECT_TRUE(out->send_message(Bytes{0x90, 0x3C, 0x64}).ok());
  // A note-on needs two data bytes. The refusal comes before the service is reached, so the list
  // below holds just the first message.
  auto refused = out->send_message(Bytes{0x90, 0x3C});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "not a MIDI message the monitor sends: 2 bytes where 3 are needed");
  // The label "Synth (2)" belongs to index 2, because the unreadable port between the two still
  // takes index 1.
  EXPECT_EQ(service.sent_to_output(2), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
  EXPECT_TRUE(service.sent_to_output(0).empty());

  service.fail_sends(true);
  EXPECT_EQ(out->send_message(Bytes{0xC0, 1}).error().kind, MidiError::Kind::Busy);
}

TEST_F(MidiIo, UsbPacketsGoOutAsTheirMessages) {
  auto out = MidiOut::open("Synth", service);
  ASSERT_TRUE(out.ok());
  // Read in groups of four: a three-byte note-on, a one-byte clock whose padding is cut off, a
  // group that yields no message, and a lone last byte that is too short to be a group. That makes
  // two messages sent.
  auto sent =
      out->send_usb_packets(Bytes{0x09, 0x90, 0x3C, 0x64, 0x0F, 0xF8, 0x00, 0x00, 0x01, 0, 0, 0, 0x0B});
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, 2u);
  EXPECT_EQ(service.sent_to_output(0), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xF8}}));
  EXPECT_EQ(out->send_usb_packets(Bytes{0x01, 0, 0, 0}).value(), 0u);

  service.fail_sends(true);
  auto failed = out->send_usb_packets(Bytes{0x09, 0x90, 0x3C, 0x64});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, MidiError::Kind::Busy);
}

TEST_F(MidiIo, OutputOpenFailures) {
  auto missing = MidiOut::open("Synth (3)", service);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "no MIDI output port named `Synth (3)`");
  service.fail_connects(true);
  EXPECT_EQ(MidiOut::open("Synth", service).error().kind, MidiError::Kind::Busy);
  // Virtual ports have a failure switch of their own, apart from the one for connects.
  service.fail_virtual(true);
  EXPECT_EQ(MidiOut::create_virtual("V", service).error().kind, MidiError::Kind::Busy);
  service.set_unavailable("gone");
  EXPECT_EQ(MidiOut::open("Synth", service).error(), MidiError::unavailable("gone"));
  EXPECT_EQ(MidiOut::create_virtual("V", service).error(), MidiError::unavailable("gone"));
  EXPECT_EQ(service.clients_open(), 0u);
}

TEST_F(MidiIo, AVirtualOutputIsASourceWhileItLives) {
  {
    auto virt = MidiOut::create_virtual("KORVEN Tobrin Virtual", service);
    ASSERT_TRUE(virt.ok());
    EXPECT_EQ(virt->name(), "KORVEN Tobrin Virtual");
    // What the program sends from a virtual output is input for others, so it is listed among the
    // inputs, here as the last.
    EXPECT_EQ(input_ports(service).value().back(), "KORVEN Tobrin Virtual");
    auto monitor = MidiMonitor::open("KORVEN Tobrin Virtual", service);
    ASSERT_TRUE(monitor.ok());
    ASSERT_EQ(virt->send_usb_packets(Bytes{0x08, 0x80, 0x3C, 0x00}).value(), 1u);
    service.wait_delivered();
    auto events = monitor->drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].summary, "Note Off C3 (60) vel 0");
  }
  // Leaving the block destroyed the monitor first and then the output, which took its port off the
  // list.
  EXPECT_EQ(input_ports(service).value(), (Names{"Keys", "Keys (2)", "Pads", " (2)"}));
}

}  // namespace
