/*
 * Tests the socket client against a scripted peer in the same process, along with address parsing,
 * console lines for controls and the display buffer on their own. In the connected tests the
 * script fixes what arrives and in which order, and the test then checks what the device hands out
 * or what the peer received. Many scripts end in a read that returns only when the client closes.
 * The device therefore has to go before the peer is joined, either by reset() or by being declared
 * after the peer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "io_socket_peer.hpp"
#include "link/control_line.hpp"
#include "link/display_buffer.hpp"
#include "link/socket_device.hpp"

namespace korven {
namespace {

using testing::PeerConnection;
using testing::SocketPeer;

TEST(IoSocketAddress, ParseTable) {
  struct Case {
    std::string text;
    std::optional<SocketAddress> address;
    // Holds the expected display() text when address is set, and the expected error text
    // otherwise.
    std::string shown_or_error;
  };
  const auto tcp = SocketAddress::tcp;
  // A missing or empty port gives 52490, and surrounding blanks are dropped. Without brackets the
  // last colon separates the port, so "::1" is host ":" with port 1 while "[::1]" is the IPv6
  // host. Text after the closing bracket that does not start with a colon is ignored.
  const Case cases[] = {
      {"localhost", tcp("localhost", 52490), "localhost:52490"},
      {"localhost:", tcp("localhost", 52490), "localhost:52490"},
      {"  10.0.0.2:9000 ", tcp("10.0.0.2", 9000), "10.0.0.2:9000"},
      {"host:+80", tcp("host", 80), "host:80"},
      {"[::1]:7000", tcp("::1", 7000), "[::1]:7000"},
      {"[::1]", tcp("::1", 52490), "[::1]:52490"},
      {"[::1]junk", tcp("::1", 52490), "[::1]:52490"},
      {"::1", tcp(":", 1), "[:]:1"},
      {"  /tmp/korven.sock  ", SocketAddress::unix_path("/tmp/korven.sock"), "/tmp/korven.sock"},
      {"", std::nullopt, "transport failed: simulator address is empty"},
      {"   ", std::nullopt, "transport failed: simulator address is empty"},
      {":9000", std::nullopt, "transport failed: bad address: :9000"},
      {":x", std::nullopt, "transport failed: bad port: x"},
      {"[]:7000", std::nullopt, "transport failed: bad address: []:7000"},
      {"[::1", std::nullopt, "transport failed: bad address: [::1"},
      {"host:65536", std::nullopt, "transport failed: bad port: 65536"},
      {"host:-1", std::nullopt, "transport failed: bad port: -1"},
      {"host:12ab", std::nullopt, "transport failed: bad port: 12ab"},
      {"host:+", std::nullopt, "transport failed: bad port: +"},
  };
  for (const auto& c : cases) {
    auto parsed = SocketAddress::parse(c.text);
    if (c.address) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().display();
      EXPECT_EQ(*parsed, *c.address) << c.text;
      EXPECT_EQ(parsed->display(), c.shown_or_error) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().display(), c.shown_or_error) << c.text;
    }
  }
}

TEST(IoSocket, ControlLines) {
  // Each row is kind, index, value and the expected line. For kind 2 the index picks the control:
  // 5 = 1 * 4 + 1 gives pad:2:2, 16 is the first fn key, 23 the fourth ch key, and 24 and 25 the
  // two buttons. Any value but zero counts as down, as the 7 shows. Combinations with no console
  // line give nullopt.
  const std::tuple<int, int, int, std::optional<std::string>> cases[] = {
      {0, 1, 4095, "fader 1 4095"},  {1, 4, 12, "pot 4 12"},      {0, 9, 1, "fader 9 1"},
      {2, 0, 1, "key pad:1:1 down"}, {2, 5, 0, "key pad:2:2 up"}, {2, 16, 1, "key fn:1 down"},
      {2, 23, 7, "key ch:4 down"},   {2, 24, 1, "btn left down"}, {2, 25, 0, "btn right up"},
      {3, 1, 1, "btn right down"},   {2, 26, 1, std::nullopt},    {3, 2, 1, std::nullopt},
      {4, 0, 0, std::nullopt},
  };
  for (const auto& [kind, index, value, line] : cases)
    EXPECT_EQ(control_line(static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(index),
                           static_cast<std::uint16_t>(value)),
              line);
}

TEST(IoSocket, DisplayBufferTakesOnlyWholeMessages) {
  DisplayBuffer d;
  EXPECT_EQ(d.state(), std::nullopt);
  // Type 7 needs exactly 72 bytes, three for each of 24 LEDs, and type 6 exactly 1024. One byte
  // short is refused, and so is type 5 even at 72 bytes; none of them may make a state appear.
  EXPECT_FALSE(d.accept(7, Bytes(71, 1)));
  EXPECT_FALSE(d.accept(6, Bytes(1000, 1)));
  EXPECT_FALSE(d.accept(5, Bytes(72, 1)));
  EXPECT_EQ(d.state(), std::nullopt);
  Bytes colours(72);
  for (std::size_t i = 0; i < 72; ++i) colours[i] = static_cast<std::uint8_t>(i);
  EXPECT_TRUE(d.accept(7, colours));
  auto s = d.state();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->leds.size(), 24u);
  // LED n starts at byte 3 * n, so the last one, 23, takes bytes 69 to 71.
  EXPECT_EQ(s->leds[23], (Rgb{69, 70, 71}));
  EXPECT_TRUE(s->leds_shown);
  EXPECT_FALSE(s->oled_shown);
  EXPECT_EQ(s->oled_frame, std::nullopt);
  EXPECT_TRUE(d.accept(6, Bytes(1024, 0xAA)));
  EXPECT_TRUE(d.state()->oled_shown);
  EXPECT_EQ(d.state()->oled_frame->size(), 1024u);
}

// Returns null after recording a failure, because a helper with a result cannot use ASSERT;
// callers check the pointer themselves.
std::unique_ptr<SocketDevice> connect_to(const SocketPeer& peer) {
  auto dev = SocketDevice::connect(SocketAddress::tcp("127.0.0.1", peer.port()));
  EXPECT_TRUE(dev) << dev.error().display();
  return dev ? std::move(dev).value() : nullptr;
}

// The next event within a deadline: the peer may send it after the reply, so it need not be there yet.
std::optional<Frame> event_within(Device& dev, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  const auto give_up = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < give_up)
    if (auto e = dev.poll_event()) return e;
  return std::nullopt;
}

TEST(IoSocket, RequestWhileEventsMidiAndDisplayArrive) {
  SocketPeer peer([](PeerConnection& c) {
    auto request = c.next_request();
    if (!request) return;
    // Sequence 255 sets this apart from the reply to request 9, so it has to be queued as an event
    // while transact goes on waiting.
    c.report(Frame{0x60, 255, 0, {2, 4}});
    c.write(3, Bytes{0x09, 0x90, 60, 100});
    // Two display messages of the wrong length and one of another type. They must neither break
    // the stream nor show up in the display state checked below.
    c.write(7, Bytes(71, 9));
    c.write(6, Bytes(1000, 9));
    c.write(5, Bytes{1, 2, 3});
    Bytes leds(72, 0);
    leds[0] = 255;
    c.write(7, leds);
    // A stale reply: the command matches but the sequence is 8 instead of 9. Its payload is empty,
    // so taking it for the answer would fail the payload check.
    c.report(Frame{request->cmd, static_cast<std::uint8_t>(request->seq - 1), 0, {}});
    c.write(3, Bytes{0x08, 0x80, 60, 0});
    c.report(Frame{request->cmd, request->seq, 0, {1, 2, 3}});
    c.report(Frame{0x60, 255, 0, {1}});
    c.read();  // hold the connection until the app is done
  });
  auto dev = connect_to(peer);
  ASSERT_TRUE(dev);
  // Nothing can have arrived yet, since the script writes only after it has read a request.
  EXPECT_EQ(dev->display_state(), std::nullopt);
  EXPECT_EQ(dev->description(), (DeviceDescription{"socket", "firmware simulator",
                                                   "127.0.0.1:" + std::to_string(peer.port()), false}));

  auto reply = dev->transact(Frame{0x7F, 9, 0, {1, 2, 3}});
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->seq, 9);
  EXPECT_EQ(reply->payload, (Bytes{1, 2, 3}));
  auto queued = dev->poll_event();  // it came before the reply
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->payload, (Bytes{2, 4}));
  // Both MIDI messages were sent before the reply, so they are already in when transact returns.
  // They come out joined in order, and taking them empties the buffer.
  EXPECT_EQ(dev->take_midi(), (Bytes{0x09, 0x90, 60, 100, 0x08, 0x80, 60, 0}));
  EXPECT_TRUE(dev->take_midi().empty());
  auto display = dev->display_state();
  ASSERT_TRUE(display);
  EXPECT_EQ(display->leds[0], (Rgb{255, 0, 0}));
  EXPECT_FALSE(display->oled_shown);
  auto after = event_within(*dev);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->payload, Bytes{1});
  EXPECT_EQ(dev->poll_event(), std::nullopt);
  // Closing the device ends the script's last read; without this, join() would wait forever.
  dev.reset();
  peer.join();
  ASSERT_FALSE(peer.lines.empty());
  EXPECT_EQ(peer.lines[0], "events on");
}

// Nobody asks: the reader takes in events, MIDI and display frames as they come and wakes whoever waits,
// given the wake through the unit's plain interface.
TEST(IoSocket, InputIsTakenInUnaskedAndWakesTheReader) {
  // The script holds this by reference, so it is declared before the peer and outlives the peer's
  // thread.
  std::atomic<bool> go{false};
  SocketPeer peer([&go](PeerConnection& c) {
    c.read();  // "events on"
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c.report(Frame{0x60, 255, 0, {2, 7}});
    c.write(3, Bytes{0x09, 0x90, 60, 100});
    Bytes leds(72, 0);
    leds[3] = 200;
    c.write(7, leds);
    c.read();  // hold the connection until the app is done
  });
  auto dev = connect_to(peer);
  ASSERT_TRUE(dev);
  auto wake = std::make_shared<Wake>();
  Device& device = *dev;  // as the pump holds it
  set_input_wake(device, wake);
  // The peer sends only after the wake is installed, so the first input cannot slip in before
  // there is anything to wake.
  go = true;
  ASSERT_TRUE(wake->wait_for(std::chrono::seconds(5)));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  Bytes midi;
  std::optional<Frame> event;
  std::optional<DisplayState> display;
  // One wake may cover only the first of the three messages, so this collects until all have been
  // seen or the time is up. MIDI is appended because each take empties the buffer.
  while ((!event || midi.empty() || !display) && std::chrono::steady_clock::now() < give_up) {
    if (!event) event = dev->poll_event();
    const Bytes more = dev->take_midi();
    midi.insert(midi.end(), more.begin(), more.end());
    display = dev->display_state();
    // The short limit lets the loop look again even if no further wake comes.
    wake->wait_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload, (Bytes{2, 7}));
  EXPECT_EQ(midi, (Bytes{0x09, 0x90, 60, 100}));
  ASSERT_TRUE(display);
  // Byte 3 is the first colour byte of LED 1.
  EXPECT_EQ(display->leds[1], (Rgb{200, 0, 0}));
  dev.reset();
  peer.join();
}

// Reads without ever answering until the client closes, so requests run into their timeout and the
// connection keeps all that was sent.
void drain(PeerConnection& c) {
  while (c.read()) {
  }
}

TEST(IoSocket, ConsoleLinesForInjectedInput) {
  SocketPeer peer(drain);
  auto dev = connect_to(peer);
  ASSERT_TRUE(dev);
  EXPECT_TRUE(dev->inject_control(2, 24, 1));
  EXPECT_TRUE(dev->inject_control(0, 2, 4095));
  EXPECT_TRUE(dev->inject_raw(1, 3, 300));
  EXPECT_TRUE(dev->inject_control(2, 17, 0));
  // Kind 5 has no console line and firmware cannot be injected here. Both return false, and the
  // exact list below shows that nothing was sent for them.
  EXPECT_FALSE(dev->inject_control(5, 1, 1));
  EXPECT_FALSE(dev->inject_firmware(Bytes(512, 0)));
  dev.reset();
  peer.join();
  EXPECT_EQ(peer.lines, (std::vector<std::string>{"events on", "btn left down", "fader 2 4095", "pot 3 300",
                                                  "key fn:2 up"}));
}

TEST(IoSocket, UnansweredRequestIsSentThreeTimes) {
  SocketPeer peer(drain);
  auto dev = connect_to(peer);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->transact(Frame{0x01, 4, 0, {}}).error(), DeviceError::timeout());
  EXPECT_EQ(dev->send(Frame{0x33, 5, 0, {3, 0}}), (Status<DeviceError>(Unit{})));
  // A report is 64 bytes with 4 of header, leaving 60 for the payload. With 61 the request fails
  // before anything is sent, so it adds no report to the count.
  EXPECT_EQ(dev->transact(Frame{0x01, 6, 0, Bytes(61, 0)}).error(),
            DeviceError::frame_error(FrameError::payload_too_long(61)));
  dev.reset();
  peer.join();
  std::vector<Bytes> reports;
  for (const auto& m : peer.seen)
    if (m.type == 1) reports.push_back(m.body);
  // Three tries of the unanswered request plus one report from send(), which is not repeated. The
  // tries must be identical, sequence number included.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].size(), 64u);
  EXPECT_EQ(reports[0], reports[1]);
  EXPECT_EQ(reports[0], reports[2]);
  EXPECT_EQ(reports[3][0], 0x33);
}

TEST(IoSocket, BrokenStreams) {
  {
    // The script returns after one request, which closes the connection while the client still
    // waits for its reply.
    SocketPeer peer([](PeerConnection& c) { c.next_request(); });
    auto dev = connect_to(peer);
    auto reply = dev->transact(Frame{0x01, 1, 0, {}});
    EXPECT_EQ(reply.error().display(),
              "transport failed: 127.0.0.1:" + std::to_string(peer.port()) + ": connection closed");
    EXPECT_EQ(dev->poll_event(), std::nullopt);
  }
  {
    SocketPeer peer([](PeerConnection& c) {
      c.next_request();
      // Only a header: 0x88, 0x13 is 0x1388 = 5000. The length has to be refused on sight, as no
      // body follows, and the read after it keeps the connection open so that a close cannot be
      // the error reported.
      c.write_raw(Bytes{2, 0x88, 0x13});
      c.read();
    });
    auto dev = connect_to(peer);
    EXPECT_EQ(dev->transact(Frame{0x01, 1, 0, {}}).error().display(),
              "transport failed: bad message length 5000");
  }
  {
    SocketPeer peer([](PeerConnection& c) {
      auto r = c.next_request();
      // One byte short of a full report. The error goes to the waiting request, but the stream
      // stays in step, so the second request can use the same connection.
      c.write(2, Bytes(63, 0));
      r = c.next_request();
      auto report = *Frame{r->cmd, r->seq, 0, {}}.to_report();
      // Byte 3 holds the payload length, and 61 is one more than the 60 bytes that fit.
      report[3] = 61;
      c.write(2, report);
      c.read();
    });
    auto dev = connect_to(peer);
    EXPECT_EQ(dev->transact(Frame{0x01, 1, 0, {}}).error(),
              DeviceError::frame_error(FrameError::report_length(63)));
    EXPECT_EQ(dev->transact(Frame{0x01, 2, 0, {}}).error(),
              DeviceError::frame_error(FrameError::header_length(61)));
  }
}

TEST(IoSocket, QueuesAreBoundedDroppingTheOldest) {
  // With 76 events too many, numbers 0 to 75 are dropped and the first one left carries 76, low
  // byte first: {2, 76, 0}.
  constexpr std::size_t kEvents = SocketDevice::kMaxPendingEvents + 76;
  constexpr std::size_t kMidiMessages = 20;  // 20 x 4096 bytes, more than the buffer keeps
  SocketPeer peer([](PeerConnection& c) {
    auto r = c.next_request();
    for (std::size_t i = 0; i < kEvents; ++i)
      c.report(Frame{0x60, 255, 0, {2, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}});
    for (std::size_t m = 0; m < kMidiMessages; ++m) {
      Bytes body(4096);
      for (std::size_t i = 0; i < body.size(); i += 4) {
        // Numbers the 4-byte packets across all messages. The last is 19 * 1024 + 1023 = 20479, or
        // 0x4FFF, sent as FF 4F 00 and then the 5A marker.
        const auto packet = static_cast<std::uint32_t>(m * 1024 + i / 4);
        body[i] = static_cast<std::uint8_t>(packet);
        body[i + 1] = static_cast<std::uint8_t>(packet >> 8);
        body[i + 2] = static_cast<std::uint8_t>(packet >> 16);
        body[i + 3] = 0x5A;
      }
      c.write(3, body);
    }
    // The reply goes last, so once the client has it, all events and MIDI before it have been
    // taken in and the drop counts are final.
    c.report(Frame{r->cmd, r->seq, 0, {}});
    c.read();
  });
  auto dev = connect_to(peer);
  ASSERT_TRUE(dev->transact_slow(Frame{0x03, 1, 0, {}}));
  EXPECT_EQ(dev->dropped_events(), 76u);
  auto first = dev->poll_event();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, (Bytes{2, 76, 0}));
  // Starts at one for the event already polled above.
  std::size_t left = 1;
  while (dev->poll_event()) ++left;
  EXPECT_EQ(left, SocketDevice::kMaxPendingEvents);

  const Bytes midi = dev->take_midi();
  EXPECT_EQ(midi.size(), SocketDevice::kMaxMidiBytes);
  EXPECT_EQ(dev->dropped_midi_bytes(), kMidiMessages * 4096 - SocketDevice::kMaxMidiBytes);
  const std::uint32_t last_packet = kMidiMessages * 1024 - 1;
  const std::size_t end = midi.size() - 4;
  // The newest packet must have survived at the very end, which shows that the bytes dropped were
  // the oldest.
  EXPECT_EQ(midi[end] | (midi[end + 1] << 8) | (midi[end + 2] << 16), static_cast<int>(last_packet));
  EXPECT_EQ(midi[end + 3], 0x5A);
}

TEST(IoSocket, UnixSocketAndConnectFailures) {
  // The process id keeps test runs going on at the same time from sharing a socket path.
  const std::string path = "/tmp/korven-io-test-" + std::to_string(::getpid()) + ".sock";
  {
    SocketPeer peer(
        [](PeerConnection& c) {
          auto r = c.next_request();
          c.report(Frame{r->cmd, r->seq, 0, {42}});
          c.read();
        },
        path);
    auto dev = SocketDevice::connect(SocketAddress::unix_path(path));
    ASSERT_TRUE(dev) << dev.error().display();
    EXPECT_EQ((*dev)->transact(Frame{0x01, 1, 0, {}})->payload, Bytes{42});
    EXPECT_EQ((*dev)->description().path, path);
  }
  // The peer removed its socket file when the block ended, so connecting now finds no such path.
  auto missing = SocketDevice::connect(SocketAddress::unix_path(path));
  EXPECT_EQ(missing.error().display(), "transport failed: " + path + ": No such file or directory");

  std::uint16_t closed_port = 0;
  {
    SocketPeer gone(drain);
    closed_port = gone.port();
    // Destroyed before the peer, which ends drain and lets the peer's destructor join. The
    // listener is closed after that, so the port number is known but refuses connections.
    auto dev = connect_to(gone);
  }
  auto refused = SocketDevice::connect(SocketAddress::tcp("127.0.0.1", closed_port));
  EXPECT_EQ(refused.error().display(),
            "transport failed: 127.0.0.1:" + std::to_string(closed_port) + ": Connection refused");
}

}  // namespace
}  // namespace korven
