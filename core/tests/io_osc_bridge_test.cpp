// The OSC UDP transport on real loopback sockets: what peers receive, the connect exchange of receivers that
// ask a passcode, the bind rules, the inbox bound and the name cache.
#ifdef KORVEN_HAVE_IO
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "osc/inbox.hpp"
#include "osc/listen_addresses.hpp"
#include "osc/osc_bridge.hpp"
#include "osc/received.hpp"
#include "osc/resolver.hpp"
#include "osc_udp_peers.hpp"

namespace korven::osc {
namespace {

using namespace std::chrono_literals;
using peers::kLoopback;
using peers::UdpPeer;
using peers::wait_until;

// Exchanges OSC packets between a bridge and peers on loopback UDP sockets, after checking the
// pieces beneath it on their own: endpoint parsing, sorting of received messages, the bounded
// inbox, address listing and name lookup. Receiving and lookups go on beside the test, so their
// results are awaited with wait_until instead of being read at once. Incoming messages come out of
// a drain as a command, a command for a named unit or a refusal, while each outgoing send leaves a
// record under its target's name. ScriptedNames replaces the system's name service, so the tests
// decide what a lookup answers and when.
Endpoint loopback(std::uint16_t port) {
  return Endpoint{kLoopback, port};
}

// Listen port 0 lets the system pick a free one, which local_port() then tells. A failed open is
// reported here and gives nullptr, so callers assert on the result before using it.
std::unique_ptr<OscBridge> open_on(std::uint16_t listen_port, std::uint16_t send_port = 9,
                                   std::string prefix = "/korven") {
  auto b = OscBridge::open("127.0.0.1", send_port, loopback(listen_port), std::move(prefix), true);
  EXPECT_TRUE(b) << b.error().display();
  return b ? std::move(b).value() : nullptr;
}

// Builds a message without arguments for an explicit target, leaving the destination name unset.
Outbound to_target(std::string address, Target t, bool bundle = false) {
  return Outbound{Message{std::move(address), {}}, std::move(t), std::nullopt, bundle};
}

TEST(IoOscEndpoint, TextsAndParsing) {
  EXPECT_EQ((Endpoint{kLoopback, 9000}).text(), "127.0.0.1:9000");
  EXPECT_EQ(parse_endpoint("10.0.0.5:53000"), (Endpoint{0x0A000005, 53000}));
  // In turn: no port, a host name, an empty port, a port above 65535, three address parts, and a
  // bracketed IPv6 address.
  for (const char* bad : {"10.0.0.5", "host:9000", "10.0.0.5:", "10.0.0.5:70000", "1.2.3:4", "[::1]:9"})
    EXPECT_EQ(parse_endpoint(bad), std::nullopt) << bad;
  EXPECT_TRUE(is_ipv6_text("::1"));
  EXPECT_FALSE(is_ipv6_text("[::1]"));
  EXPECT_FALSE(is_ipv6_text("127.0.0.1"));
}

TEST(IoOscReceived, ClassifyTable) {
  using R = Received;
  // Integer and float colours may be mixed: 255 is taken as it is, while 0.5 is scaled to 127.5
  // and rounded to 128.
  const Message all{"/korven/led/all", {Arg::int32(255), Arg::float32(0.5f), Arg::int32(0)}};
  const Message to_b{"/korven/to/studio-b/led/all", all.args};
  const Message bad{"/korven/led/all", {Arg::int32(1)}};
  const Message named_bad{"/korven/to/studio-b/led/all", {Arg::int32(1)}};
  // With fixed_map off, even "/korven/led/all" counts as outside the prefix. "/korvenx/ping"
  // begins with the same characters but is refused, because the prefix has to end at a slash.
  struct Case {
    Message m;
    bool fixed_map;
    R want;
  } cases[] = {
      {all, true, R{R::Command{Incoming{Incoming::LedAll{{255, 128, 0}}}}}},
      {to_b, true, R{R::ForUnit{"studio-b", Incoming{Incoming::LedAll{{255, 128, 0}}}}}},
      {all, false, R{R::Rejected{"/korven/led/all", "address is outside the `/korven` prefix", all}}},
      {Message{"/korvenx/ping", {}}, true,
       R{R::Rejected{"/korvenx/ping", "address is outside the `/korven` prefix",
                     Message{"/korvenx/ping", {}}}}},
      {Message{"/korven/nope", {}}, true,
       R{R::Rejected{"/korven/nope", "unknown address", Message{"/korven/nope", {}}}}},
      {bad, true, R{R::Rejected{"/korven/led/all", "/korven/led/all needs three colour arguments", bad}}},
      // The refusal quotes the message as it came, before the unit was taken out of its address.
      {named_bad, true,
       R{R::Rejected{"/korven/to/studio-b/led/all", "/korven/led/all needs three colour arguments",
                     named_bad}}},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.m, "/korven", c.fixed_map), c.want) << c.m.address;
}

TEST(IoOscReceived, ConnectRepliesTable) {
  auto reply = [](std::vector<Arg> args) { return Message{"/reply/connect", std::move(args)}; };
  // A status of ok is not enough when data is present: "badpass" means a wrong passcode, "OK"
  // means accepted and other text means failure. Upper and lower case status both count, and a
  // reply that is no JSON, not a string or empty is a failure rather than an error.
  struct Case {
    Message m;
    ConnectReply want;
  } cases[] = {
      {reply({Arg::string(R"({"status":"ok","data":"badpass"})")}), {"", ConnectAnswer::WrongPasscode}},
      {reply({Arg::string(R"({"status":"OK","workspace_id":"W1"})")}), {"W1", ConnectAnswer::Accepted}},
      {reply({Arg::string(R"({"status":"ok","data":"OK"})")}), {"", ConnectAnswer::Accepted}},
      {reply({Arg::string(R"({"status":"ok","data":"later"})")}), {"", ConnectAnswer::Failed}},
      {reply({Arg::string(R"({"status":"error"})")}), {"", ConnectAnswer::Failed}},
      {reply({Arg::string(R"({"status":"Denied"})")}), {"", ConnectAnswer::WrongPasscode}},
      {reply({Arg::string("not json")}), {"", ConnectAnswer::Failed}},
      {reply({Arg::int32(1)}), {"", ConnectAnswer::Failed}},
      {reply({}), {"", ConnectAnswer::Failed}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_connect_reply(c.m), c.want);
  EXPECT_TRUE(is_connect_reply("/reply/connect"));
  EXPECT_TRUE(is_connect_reply("/reply/workspace/W1/connect"));
  // The last part of the address has to be exactly "connect", and "/reply" a whole part as well.
  EXPECT_FALSE(is_connect_reply("/reply/connected"));
  EXPECT_FALSE(is_connect_reply("/replyconnect"));
}

TEST(IoOscInbox, KeepsTheNewestAndCountsWhatItDropped) {
  Inbox inbox;
  // Runs one past the capacity, using the port as a serial number, so the arrival with port 0 is
  // the one pushed out.
  for (std::uint16_t i = 0; i <= Inbox::kCapacity; ++i)
    inbox.push(Arrival{loopback(i), Instant{}, std::vector<Message>{}});
  EXPECT_EQ(inbox.size(), Inbox::kCapacity);
  EXPECT_EQ(inbox.take_dropped(), 1u);
  // Taking the count resets it, so a loss is reported once.
  EXPECT_EQ(inbox.take_dropped(), 0u);
  auto drained = inbox.drain();
  ASSERT_EQ(drained.size(), Inbox::kCapacity);
  EXPECT_EQ(drained.front().from.port, 1);
  EXPECT_EQ(drained.back().from.port, Inbox::kCapacity);
  EXPECT_EQ(inbox.size(), 0u);
}

TEST(IoOscInbox, ArrivalsFlattenNestedBundlesAndNameUndecodableBytes) {
  const Message a{"/a", {}}, b{"/b", {}}, c{"/c", {}};
  // The inner bundles carry a different time tag from the outer one; tags are ignored and the
  // messages come out in the order they were written.
  const Packet nested{
      Bundle{TimeTag::immediately(),
             {Packet{a}, Packet{Bundle{TimeTag{}, {Packet{b}}}}, Packet{Bundle{TimeTag{}, {Packet{c}}}}}}};
  Arrival got = arrival_of(encode(nested), loopback(1), Instant{});
  EXPECT_EQ(std::get<std::vector<Message>>(got.content), (std::vector<Message>{a, b, c}));

  // Five bytes cannot be an OSC packet, as its size is a multiple of four.
  const Bytes junk = {'/', 'x', 0, 0, 'q'};
  got = arrival_of(junk, loopback(1), Instant{});
  ASSERT_TRUE(std::holds_alternative<std::string>(got.content));
  EXPECT_TRUE(std::get<std::string>(got.content).starts_with("undecodable packet: "));
}

TEST(IoOscListenAddresses, UpIpv4InterfacesOtherThanLoopbackInByteOrder) {
  // Fills the second field with true for each row; the row for an interface without an address is
  // therefore written out in full.
  auto entry = [](std::string name, std::uint32_t ip, bool up = true, bool loopback = false,
                  bool ipv4 = true) { return InterfaceEntry{std::move(name), true, ipv4, up, loopback, ip}; };
  const std::vector<InterfaceEntry> entries = {
      entry("en1", 0x0A000009),
      entry("en0", 0x0A00000A),
      entry("en0", 0x0A000009),
      entry("en0", 0x0A000009),                             // reported twice: one row
      entry("lo", 0x7F000001, true, true),                  // loopback
      entry("en2", 0x7F000002),                             // 127.x on another interface
      entry("en3", 0),                                      // 0.0.0.0
      entry("en4", 0xC0A80001, false),                      // down
      entry("en5", 0, true, false, false),                  // another family
      InterfaceEntry{"en6", false, false, true, false, 0},  // no address
      entry(std::string("w\xFFx"), 0xC0A80002),
  };
  EXPECT_EQ(
      choose_listen_addresses(entries),
      (std::vector<ListenAddress>{
          {"en0", "10.0.0.10"}, {"en0", "10.0.0.9"}, {"en1", "10.0.0.9"}, {"w\uFFFDx", "192.168.0.2"}}));
  EXPECT_TRUE(choose_listen_addresses({entry("lo", 0x7F000001, true, true)}).empty());

  auto here = ipv4_addresses();
  ASSERT_TRUE(here);
  // The machine's own interfaces are unknown, and there may be none, so only the loopback rule can
  // be checked.
  for (const auto& a : *here) EXPECT_FALSE(a.address.starts_with("127.")) << a.interface;
}

// Name lookups scripted by the test; a name can be held until the test lets it go.
struct ScriptedNames {
  // Guards answers and held, which the test changes while lookups may be reading them; calls is
  // atomic and needs no lock.
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, NameAnswer> answers;
  std::set<std::string> held;
  std::atomic<int> calls{0};

  // The returned function keeps a bare pointer to this object, so the object must outlive every
  // lookup made through it.
  NameLookup lookup() {
    return [this](const std::string& host) {
      // Counted before the wait, so a lookup that is still held is already included, and a higher
      // count does not mean that an answer is ready.
      ++calls;
      std::unique_lock lock(mutex);
      // Waiting gives up the mutex, so release() and set() can get in while a name is held.
      cv.wait(lock, [&] { return !held.count(host); });
      auto it = answers.find(host);
      // A host without a script gets a default answer, which the resolver reports as not found.
      return it == answers.end() ? NameAnswer{} : it->second;
    };
  }
  void release(const std::string& host) {
    std::lock_guard lock(mutex);
    held.erase(host);
    cv.notify_all();
  }
  void set(const std::string& host, NameAnswer a) {
    std::lock_guard lock(mutex);
    answers[host] = a;
  }
};

TEST(IoOscResolver, LiteralsAndRefusalsNeedNoLookup) {
  auto names = std::make_shared<ScriptedNames>();
  auto r = Resolver::make(names->lookup());
  // Blanks around the host are trimmed before it is read as an address.
  EXPECT_EQ(r->resolve("  10.0.0.5  ", 9000), (Endpoint{0x0A000005, 9000}));
  struct Case {
    const char* host;
    std::string error;
  } cases[] = {{"::1", "::1 is an IPv6 address; use an IPv4 address"},
               {" [::1] ", "[::1] is an IPv6 address; use an IPv4 address"},
               {"", "no destination is set"},
               {"   ", "no destination is set"}};
  for (const Case& c : cases) {
    auto got = r->resolve(c.host, 9000);
    ASSERT_FALSE(got) << c.host;
    EXPECT_EQ(got.error().display(), c.error);
  }
  // Prefetching a literal address, an IPv6 text or a blank host must not start a lookup either.
  r->prefetch("10.0.0.5");
  r->prefetch("::1");
  r->prefetch(" ");
  EXPECT_EQ(names->calls.load(), 0);
}

TEST(IoOscResolver, ASlowNameIsStillLookedUpThenAnswers) {
  auto names = std::make_shared<ScriptedNames>();
  names->set("slow.test", NameAnswer{0x0A000007, true});
  // Set without the lock, which is fine as no lookup can be running before the resolver exists.
  names->held.insert("slow.test");
  auto r = Resolver::make(names->lookup());
  // The lookup is held, so resolve has to return with an error for now instead of blocking the
  // caller until the name is released.
  auto first = r->resolve("slow.test", 53000);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "still looking up slow.test");
  names->release("slow.test");
  // Once in_flight is false the answer is stored, so the next resolve serves it from the cache and
  // the count stays at 1.
  ASSERT_TRUE(wait_until([&] { return !r->entry("slow.test")->in_flight; }));
  EXPECT_EQ(r->resolve("slow.test", 53000), (Endpoint{0x0A000007, 53000}));
  EXPECT_EQ(names->calls.load(), 1);
}

TEST(IoOscResolver, NamesWithoutIpv4AddressesAreRefused) {
  auto names = std::make_shared<ScriptedNames>();
  // No address but a true second field marks a name that exists without IPv4; a default answer
  // means that it was not found at all.
  names->set("six.test", NameAnswer{std::nullopt, true});
  auto r = Resolver::make(names->lookup());
  struct Case {
    const char* host;
    std::string error;
  } cases[] = {{"six.test", "six.test is an IPv6 address; use an IPv4 address"},
               {"gone.test", "could not find gone.test"}};
  for (const Case& c : cases) {
    auto got = r->resolve(c.host, 1);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), c.error);
  }
}

TEST(IoOscResolver, AFailingRenewalKeepsTheKnownAddress) {
  auto names = std::make_shared<ScriptedNames>();
  names->set("show.test", NameAnswer{0x0A000009, true});
  // The test's clock in seconds, atomic because the resolver may read it from another thread.
  // Sharing it by pointer keeps it alive as long as the clock function.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  auto r =
      Resolver::make(names->lookup(), [now] { return Instant{} + 1h + std::chrono::seconds(now->load()); });
  ASSERT_EQ(r->resolve("show.test", 1), (Endpoint{0x0A000009, 1}));

  // From here on a lookup fails, so an address still served below can only come from the cache.
  names->set("show.test", NameAnswer{});
  *now = 29;
  // The answer is 29 s old, one second short of the 30 s at which it goes stale.
  EXPECT_EQ(r->resolve("show.test", 1), (Endpoint{0x0A000009, 1}));
  EXPECT_EQ(names->calls.load(), 1);  // not stale yet
  *now = 30;
  EXPECT_EQ(r->resolve("show.test", 1), (Endpoint{0x0A000009, 1}));  // stale, still served
  // Both conditions are needed: the count rises when the renewal starts, and in_flight clears when
  // its failure has been taken in.
  ASSERT_TRUE(wait_until([&] { return names->calls.load() == 2 && !r->entry("show.test")->in_flight; }));
  EXPECT_EQ(r->resolve("show.test", 1), (Endpoint{0x0A000009, 1}));

  // A name that never resolved is asked again after 5 s.
  ASSERT_FALSE(r->resolve("gone.test", 1));
  const int before = names->calls.load();
  *now = 34;
  // The failure dates from second 30, so at 34 it is 4 s old and still answers by itself; at 35 a
  // new lookup starts.
  r->resolve("gone.test", 1);
  EXPECT_EQ(names->calls.load(), before);
  *now = 35;
  r->resolve("gone.test", 1);
  EXPECT_TRUE(wait_until([&] { return names->calls.load() == before + 1; }));
}

TEST(IoOscBridge, SendsToPeersAndKeepsTheLatestRecordPerName) {
  UdpPeer one, two;
  ASSERT_TRUE(one.ok() && two.ok());
  auto bridge = open_on(0, one.port());
  ASSERT_TRUE(bridge && bridge->receiving());

  const Message hello{"/korven/connected", {Arg::int32(1)}};
  auto sent = bridge->send_message(hello);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent.value(), loopback(one.port()));
  // The datagram must hold the very message sent, with nothing added around it.
  auto got = one.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(flatten(got->first), std::vector<Message>{hello});
  // The receive socket sends, so a peer can answer the sender's port.
  EXPECT_EQ(got->second.port, bridge->local_port());

  // The leading blank is dropped for sending but stays in the record checked below.
  ASSERT_TRUE(bridge->send_message_to(" 127.0.0.1", two.port(), hello));
  EXPECT_EQ(two.messages(1), std::vector<Message>{hello});

  // Carries a destination name but no target, so there is nowhere to send it; the attempt still
  // leaves a record with its error.
  Outbound lost{hello, std::nullopt, std::string("Lights"), false};
  auto missing = bridge->send_outbound(lost);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no destination named `Lights`");

  Target qlab{"QLab", " 127.0.0.1 ", one.port(), false, ""};
  // The bundle flag wraps the message in a bundle tagged to be handled immediately.
  ASSERT_TRUE(bridge->send_outbound(to_target("/go", qlab, true)));
  got = one.next();
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<Bundle>(got->first.content));
  EXPECT_EQ(std::get<Bundle>(got->first.content).time, TimeTag::immediately());
  EXPECT_EQ(flatten(got->first), (std::vector<Message>{Message{"/go", {}}}));

  auto records = bridge->send_records();
  // Four sends leave three records, because the two without a name share one.
  ASSERT_EQ(records.size(), 3u);
  // Sends without a target share the empty name: the later one stays. The host is recorded as given.
  EXPECT_EQ(records[0].name, "");
  EXPECT_EQ(records[0].destination, " 127.0.0.1:" + std::to_string(two.port()));
  EXPECT_EQ(records[0].error, std::nullopt);
  // The time is in milliseconds since the Unix epoch, not a reading of the steady clock.
  EXPECT_GT(records[0].at_ms, 1'600'000'000'000u);
  EXPECT_EQ(records[1].name, "Lights");
  EXPECT_EQ(records[1].destination, "");
  EXPECT_EQ(records[1].error, "no destination named `Lights`");
  EXPECT_EQ(records[2].name, "QLab");
  // For a target the host is recorded trimmed, unlike the send to a bare host above.
  EXPECT_EQ(records[2].destination, "127.0.0.1:" + std::to_string(one.port()));
}

TEST(IoOscBridge, OscdumpReadsWhatItSends) {
  peers::UdpDump dump;
  ASSERT_TRUE(dump.ready());
  auto bridge = open_on(0, dump.port());
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(bridge->send_message(Message{"/korven/fader/1", {Arg::float32(0.503937f)}}));
  ASSERT_TRUE(bridge->send_message(Message{"/korven/fader/1/raw", {Arg::int32(64)}}));
  ASSERT_TRUE(bridge->send_message(Message{"/korven/oled", {Arg::string("hi"), Arg::boolean(true)}}));
  // The boolean travels in the type tag T alone and has no argument bytes, so the dump prints it
  // as #T.
  EXPECT_EQ(dump.lines(3), (std::vector<std::string>{"/korven/fader/1 f 0.503937", "/korven/fader/1/raw i 64",
                                                     "/korven/oled sT \"hi\" #T"}));
}

TEST(IoOscBridge, OscsendCommandsAreClassifiedWithTheirArrival) {
  auto bridge = open_on(0);
  ASSERT_TRUE(bridge);
  // The wake is handed over before anything is sent, so the first arrival cannot slip by
  // unnoticed.
  auto wake = std::make_shared<Wake>();
  bridge->set_arrival_wake(wake);
  const std::uint16_t port = bridge->local_port();
  const Instant before = std::chrono::steady_clock::now();
  ASSERT_TRUE(peers::oscsend(port, {"/korven/led/all", "ifi", "255", "0.5", "0"}));
  EXPECT_TRUE(wake->wait_for(5s));  // whoever drains hears of it at once
  ASSERT_TRUE(peers::oscsend(port, {"/korven/to/studio-b/led/all", "iii", "1", "2", "3"}));
  ASSERT_TRUE(peers::oscsend(port, {"/elsewhere"}));
  std::vector<TimedReceived> got;
  // Datagrams may be spread over several drains, and draining removes them, so the results are
  // gathered until three are there.
  ASSERT_TRUE(wait_until([&] {
    for (auto& r : bridge->drain_timed()) got.push_back(std::move(r));
    return got.size() >= 3;
  }));
  ASSERT_EQ(got.size(), 3u);
  // The arrival time comes from the same steady clock as before, so the two can be compared.
  EXPECT_GE(got[0].first, before);
  EXPECT_EQ(got[0].second, (Received{Received::Command{Incoming{Incoming::LedAll{{255, 128, 0}}}}}));
  EXPECT_EQ(got[1].second, (Received{Received::ForUnit{"studio-b", Incoming{Incoming::LedAll{{1, 2, 3}}}}}));
  EXPECT_EQ(std::get<Received::Rejected>(got[2].second.kind).reason,
            "address is outside the `/korven` prefix");

  // Undecodable bytes become one refusal without address.
  UdpPeer peer;
  ASSERT_TRUE(peer.send_bytes({'x', 'y', 'z'}, port));
  got.clear();
  ASSERT_TRUE(wait_until([&] {
    for (auto& r : bridge->drain_timed()) got.push_back(std::move(r));
    return !got.empty();
  }));
  const auto& rejected = std::get<Received::Rejected>(got[0].second.kind);
  EXPECT_EQ(rejected.address, "");
  EXPECT_TRUE(rejected.reason.starts_with("undecodable packet: "));
  // Nothing could be decoded, so there is neither an address nor a message to quote.
  EXPECT_EQ(rejected.message, std::nullopt);
}

// The receive buffer holds the longest packet the codec reads. A longer datagram is refused whole, even when
// its first 8192 bytes read as a packet of their own.
TEST(IoOscBridge, DatagramsLongerThanTheBufferAreRefusedWhole) {
  auto bridge = open_on(0);
  ASSERT_TRUE(bridge);
  // The blob makes the first element end exactly at byte 8192; "/b" lies past it.
  const Message a{"/a", {Arg::blob(Bytes(8160, 7))}};
  const Message b{"/b", {}};
  // 16 bytes of bundle header, 4 of element size and 172 less than the limit would be wrong here:
  // the message takes 4 for the address, 4 for the type tag, 4 for the blob size and 8160 of data,
  // 8172 in all, which gives 8192.
  const Bytes fits = encode(Packet{Bundle{TimeTag::immediately(), {Packet{a}}}});
  // The second element adds 12 bytes: 4 of size, 4 of address and 4 of empty type tag, hence 8204.
  const Bytes longer = encode(Packet{Bundle{TimeTag::immediately(), {Packet{a}, Packet{b}}}});
  ASSERT_EQ(fits.size(), kMaxPacketBytes);
  ASSERT_EQ(longer.size(), 8204u);
  struct Case {
    Bytes datagram;
    std::string address;
    std::string reason;
  };
  // The datagram that fits is decoded and refused only for its prefix, so its address is known.
  // The longer one must not be cut to 8192 bytes and read as "/a", so its refusal has no address.
  const Case cases[] = {
      {fits, "/a", "address is outside the `/korven` prefix"},
      {longer, "", "undecodable packet: packet of 8204 bytes is longer than 8192"},
  };
  UdpPeer peer;
  for (const Case& c : cases) {
    ASSERT_TRUE(peer.send_bytes(c.datagram, bridge->local_port()));
    std::vector<TimedReceived> got;
    ASSERT_TRUE(wait_until([&] {
      for (auto& r : bridge->drain_timed()) got.push_back(std::move(r));
      return !got.empty();
    })) << c.reason;
    // One datagram gives one refusal; a second entry would mean that the rest had been handled
    // separately.
    ASSERT_EQ(got.size(), 1u) << c.reason;
    const auto& rejected = std::get<Received::Rejected>(got[0].second.kind);
    EXPECT_EQ(rejected.address, c.address);
    EXPECT_EQ(rejected.reason, c.reason);
  }
}

TEST(IoOscBridge, PasscodeTargetsGetTheConnectExchangeOncePerThirtySeconds) {
  UdpPeer qlab;
  auto bridge = open_on(0);
  ASSERT_TRUE(bridge);
  const Target locked{"Stage", "127.0.0.1", qlab.port(), false, "s3cret"};
  ASSERT_TRUE(bridge->send_outbound(to_target("/thump", locked)));
  // The order matters: the receiver learns where to reply, then gets the passcode, and only then
  // the message itself.
  EXPECT_EQ(qlab.messages(3),
            (std::vector<Message>{Message{"/udpReplyPort", {Arg::int32(bridge->local_port())}},
                                  Message{"/connect", {Arg::string("s3cret")}}, Message{"/thump", {}}}));
  ASSERT_TRUE(bridge->send_outbound(to_target("/thump", locked)));
  EXPECT_EQ(qlab.messages(1), (std::vector<Message>{Message{"/thump", {}}}));
  // A short silence shows that the exchange was not repeated behind the message either.
  EXPECT_TRUE(qlab.silent(50ms));

  // A target without passcode never gets them.
  ASSERT_TRUE(bridge->send_outbound(to_target("/go", Target{"Open", "127.0.0.1", qlab.port(), false, ""})));
  EXPECT_EQ(qlab.messages(1), (std::vector<Message>{Message{"/go", {}}}));

  // The receiver's reply shows on every record of its address.
  ASSERT_TRUE(
      qlab.send(Message{"/reply/connect", {Arg::string(R"({"status":"OK"})")}}, bridge->local_port()));
  // Each pass drains before it looks at the records. Both targets share one address, so the reply
  // marks "Open" as accepted too, although it has no passcode.
  ASSERT_TRUE(wait_until([&] {
    bridge->drain_timed();
    auto records = bridge->send_records();
    return records.size() == 2 && records[0].connect == ConnectAnswer::Accepted &&
           records[1].connect == ConnectAnswer::Accepted;
  }));
  for (const SendRecord& r : bridge->send_records())
    EXPECT_EQ(r.destination.find("s3cret"), std::string::npos);
}

TEST(IoOscBridge, RepliesFromPeersNeverAskedChangeNothing) {
  UdpPeer stranger, qlab;
  auto bridge = open_on(0);
  ASSERT_TRUE(bridge);
  // Makes a record for the peer's address, which a reply from another port must leave untouched.
  ASSERT_TRUE(bridge->send_outbound(to_target("/go", Target{"Open", "127.0.0.1", qlab.port(), false, ""})));
  ASSERT_TRUE(
      stranger.send(Message{"/reply/connect", {Arg::string(R"({"status":"ok"})")}}, bridge->local_port()));
  ASSERT_TRUE(stranger.send(Message{"/korven/ping", {}}, bridge->local_port()));
  std::vector<TimedReceived> got;
  // The ping behind it shows the reply was read and consumed.
  ASSERT_TRUE(wait_until([&] {
    for (auto& r : bridge->drain_timed()) got.push_back(std::move(r));
    return !got.empty();
  }));
  // Only the ping comes out: a connect reply is consumed even when it comes from a peer that was
  // never asked.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(bridge->send_records()[0].connect, std::nullopt);
}

TEST(IoOscBridge, AHeldPortLeavesABridgeThatSendsUntilTheBindSucceeds) {
  // Holds a port chosen by the system, so the bridge's own bind to it is certain to fail.
  auto holder = UdpSocket::bind(loopback(0));
  ASSERT_TRUE(holder);
  const std::uint16_t port = holder.value()->local_port();
  UdpPeer peer;
  auto bridge = open_on(port, peer.port());
  // A failed bind does not fail the open; the bridge exists and can send, and keeps the reason for
  // the missing receiver.
  ASSERT_TRUE(bridge);
  EXPECT_FALSE(bridge->receiving());
  ASSERT_TRUE(bridge->receive_failure());
  EXPECT_TRUE(bridge->receive_failure()->in_use);
  EXPECT_EQ(bridge->receive_failure()->address, loopback(port));
  EXPECT_EQ(bridge->local_port(), 0);

  // Without a receive socket the exchange has no reply port to tell.
  ASSERT_TRUE(
      bridge->send_outbound(to_target("/thump", Target{"Stage", "127.0.0.1", peer.port(), false, "pw"})));
  EXPECT_EQ(peer.messages(2),
            (std::vector<Message>{Message{"/connect", {Arg::string("pw")}}, Message{"/thump", {}}}));

  // Fails while the holder is still open. Destroying the holder closes its socket, and the same
  // call then succeeds on the port first asked for.
  EXPECT_FALSE(bridge->retry_receive());
  holder.value().reset();
  EXPECT_TRUE(bridge->retry_receive());
  EXPECT_TRUE(bridge->receiving());
  EXPECT_EQ(bridge->receive_failure(), std::nullopt);
  EXPECT_EQ(bridge->local_port(), port);
  // A real datagram shows that the late bind also started the receiving, not just the socket.
  ASSERT_TRUE(peers::oscsend(port, {"/korven/ping"}));
  EXPECT_TRUE(wait_until([&] { return !bridge->drain_timed().empty(); }));
}

TEST(IoOscBridge, ABridgeReplacingAnotherTakesItsPortWhileTheOldReceiverWindsDown) {
  auto first = open_on(0);
  ASSERT_TRUE(first);
  // Read before the reset, since the second bridge has to ask for exactly this port.
  const std::uint16_t port = first->local_port();
  first.reset();
  // The old receiver still holds the socket for up to one read time-out.
  auto second = open_on(port);
  ASSERT_TRUE(second);
  // The failure is looked at only when there is one, as the message text is built from an
  // optional.
  EXPECT_TRUE(second->receiving()) << (second->receive_failure() ? second->receive_failure()->message : "");
  EXPECT_EQ(second->local_port(), port);
}

}  // namespace
}  // namespace korven::osc
#endif
