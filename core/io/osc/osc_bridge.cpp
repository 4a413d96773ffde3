/*
 * Carries OSC messages over UDP in both directions for one default destination and any named
 * targets. A send resolves the host, runs the passcode exchange if it is due, writes the datagram
 * and records the outcome under the target's name. Incoming datagrams are queued in the inbox by a
 * receiver, and draining classifies them, except connect replies, which are kept as answers per
 * peer address and later shown in the send records. While receiving, one socket serves both
 * directions; otherwise a separate socket only sends.
 */
#include "osc/osc_bridge.hpp"

#include <cerrno>
#include <thread>

#include "osc/codec.hpp"
#include "osc/receiver.hpp"
#include "util/text.hpp"

namespace korven::osc {

ReleasedPorts RELEASED;

namespace {

Instant steady_now() {
  return std::chrono::steady_clock::now();
}

std::uint64_t wall_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string destination_text(std::string_view host, std::uint16_t port) {
  std::string out(host);
  out += ':';
  out += std::to_string(port);
  return out;
}

// The first `n` characters of a UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls
    // between characters. With n = 2, "aéb" is cut at byte 3, before the b, and keeps "aé".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
  }
  return s;
}

// Binds the receive address, waiting out a port that a bridge of this app has just given up.
Result<std::shared_ptr<UdpSocket>, OscBridgeError> bind_receive(Endpoint at) {
  const Instant start = steady_now();
  while (true) {
    auto bound = UdpSocket::bind(at);
    if (bound) return std::move(bound).value();
    const SocketError& e = bound.error();
    auto refused = OscBridgeError::bind(at.text(), e.code, e.text);
    const Instant now = steady_now();
    // Only a busy port is worth another try, and only until 300 ms have passed since the first
    // attempt. Other errors return at once.
    if (e.code != EADDRINUSE || since(start, now) >= ReleasedPorts::kWindow) return Err{std::move(refused)};
    if (!RELEASED.recent(at.port, now)) return Err{std::move(refused)};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ReceiveFailure failure_of(const OscBridgeError& e, Endpoint at) {
  // A bind failure keeps the bare system text, since the address travels in its own field; other
  // kinds use the full display.
  if (e.kind == OscBridgeError::Kind::Bind) return ReceiveFailure{e.os_text, at, e.os_error == EADDRINUSE};
  return ReceiveFailure{e.display(), at, false};
}

OscBridgeError io_error(const SocketError& e) {
  return OscBridgeError::io(e.code, e.text);
}

}  // namespace

bool ReleasedPorts::recent(std::uint16_t port, Instant now) {
  std::lock_guard lock(mutex);
  for (const auto& [p, at] : ports)
    if (p == port && since(at, now) < kWindow) return true;
  return false;
}

void ReleasedPorts::add(std::uint16_t port, Instant now) {
  std::lock_guard lock(mutex);
  // Removing the port's older entry and the expired ones keeps one entry per port and stops the
  // list from growing.
  std::erase_if(ports, [&](const auto& e) { return e.first == port || since(e.second, now) >= kWindow; });
  ports.emplace_back(port, now);
}

Result<std::unique_ptr<OscBridge>, OscBridgeError> OscBridge::open(std::string_view host, std::uint16_t port,
                                                                   Endpoint listen, std::string prefix,
                                                                   bool fixed_map, NameLookup lookup) {
  // The constructor is private, so make_unique could not call it.
  std::unique_ptr<OscBridge> b(new OscBridge());
  b->running_ = std::make_shared<std::atomic<bool>>(true);
  b->inbox_ = std::make_shared<Inbox>();
  auto bound = bind_receive(listen);
  if (bound) {
    auto socket = std::move(bound).value();
    // A read without a timeout could block for as long as no datagram comes, so a socket that
    // refuses the timeout is not used.
    if (auto set = socket->set_read_timeout(kReadTimeout); !set) return Err{io_error(set.error())};
    b->receive_socket_ = socket;
    b->send_socket_ = socket;
    b->counts_drops_ = socket->count_drops();
    spawn_receiver(socket, b->inbox_, b->running_);
  } else {
    b->receive_failure_ = failure_of(bound.error(), listen);
    // Port 0 lets the system pick a free port. If the listen address itself cannot be bound, the
    // second try uses any local address.
    auto sender = UdpSocket::bind(Endpoint{listen.ip, 0});
    if (!sender) sender = UdpSocket::bind(Endpoint{0, 0});
    if (!sender) return Err{io_error(sender.error())};
    b->send_socket_ = std::move(sender).value();
  }
  b->host_ = std::string(trim_unicode_space(host));
  b->port_ = port;
  b->prefix_ = std::move(prefix);
  b->fixed_map_ = fixed_map;
  b->listen_ = listen;
  b->resolver_ = Resolver::make(std::move(lookup));
  b->resolver_->prefetch(b->host_);
  return b;
}

OscBridge::~OscBridge() {
  // The destructor waits for no thread. The flag and the inbox are shared pointers, so they need
  // not end with the bridge.
  if (running_) running_->store(false);
  // Asks the socket rather than listen_, whose port may be 0 when the system chose the real one.
  if (receive_socket_) RELEASED.add(receive_socket_->local_port(), steady_now());
}

std::uint16_t OscBridge::local_port() const {
  return receive_socket_ ? receive_socket_->local_port() : 0;
}

std::optional<std::uint64_t> OscBridge::kernel_dropped() const {
  // No value means that the count is unknown, which differs from a count of 0.
  if (!receive_socket_ || !counts_drops_) return std::nullopt;
  return inbox_->kernel_dropped.load();
}

void OscBridge::set_receive(std::string prefix, bool fixed_map) {
  prefix_ = std::move(prefix);
  fixed_map_ = fixed_map;
}

Sent OscBridge::set_destination(std::string_view host, std::uint16_t port) {
  std::string trimmed(trim_unicode_space(host));
  if (trimmed != host_ || port != port_) {
    host_ = std::move(trimmed);
    port_ = port;
    resolver_->prefetch(host_);
  }
  // The new destination is kept even when this returns an error.
  return resolve(host_, port_);
}

bool OscBridge::retry_receive() {
  if (receive_socket_) return true;
  auto bound = bind_receive(listen_);
  if (!bound) {
    receive_failure_ = failure_of(bound.error(), listen_);
    return false;
  }
  auto socket = std::move(bound).value();
  // The members change only after this succeeds, so a failure leaves the present send socket in
  // use.
  if (!socket->set_read_timeout(kReadTimeout)) return false;
  receive_socket_ = socket;
  send_socket_ = socket;
  counts_drops_ = socket->count_drops();
  spawn_receiver(socket, inbox_, running_);
  receive_failure_.reset();
  return true;
}

Sent OscBridge::send_message(const Message& m) {
  return send_message_to(host_, port_, m);
}

Sent OscBridge::send_message_to(std::string_view host, std::uint16_t port, const Message& m) {
  Sent result = resolve(host, port);
  if (result) {
    if (auto sent = deliver(Outbound{m, std::nullopt, std::nullopt, false}, result.value(), steady_now());
        !sent)
      result = Err{std::move(sent).error()};
  }
  note("", destination_text(host, port), result);
  return result;
}

Sent OscBridge::send_outbound(const Outbound& o) {
  return recorded_send(o, host_, port_);
}

Sent OscBridge::send_outbound_to_default(const Outbound& o, std::string_view host, std::uint16_t port) {
  return recorded_send(o, host, port);
}

std::vector<Sent> OscBridge::send_batch(const std::vector<Outbound>& list, std::string_view host,
                                        std::uint16_t port) {
  std::vector<Sent> out;
  out.reserve(list.size());
  // Unset means not looked up yet. A failed lookup is kept too, so later messages in the batch
  // reuse its error instead of asking again.
  std::optional<Sent> to;  // the destination, resolved once
  std::vector<Bytes> datagrams;
  std::vector<std::size_t> waiting;  // positions in `out` of the datagrams
  std::optional<Sent> last;          // the latest send without a target, for the record
  auto flush = [&] {
    if (datagrams.empty()) return;
    // Datagrams are added only after the lookup succeeded, so the value is there.
    const auto sent = send_socket_->send_all(datagrams, to->value());
    // Result i belongs to out[waiting[i]]. For plain, targeted, plain, plain, the second flush has
    // waiting = {2, 3}, so a failure of its datagram 1 lands in out[3].
    for (std::size_t i = 0; i < waiting.size(); ++i)
      if (!sent[i]) out[waiting[i]] = Err{io_error(sent[i].error())};
    // Taken after the errors are written back, so the record shows the real outcome.
    last = out[waiting.back()];
    datagrams.clear();
    waiting.clear();
  };
  for (const Outbound& o : list) {
    if (o.target || o.missing_target) {
      flush();  // in their order
      out.push_back(recorded_send(o, host, port));
      continue;
    }
    if (!to) to = resolve(host, port);
    if (!*to) {
      out.push_back(*to);
      last = *to;
      continue;
    }
    if (o.bundle) {
      datagrams.push_back(encode(Packet{Bundle{TimeTag::immediately(), {Packet{o.message}}}}));
    } else {
      datagrams.push_back(encode(o.message));
    }
    waiting.push_back(out.size());
    // Entered as a success for now; flush replaces it if the datagram fails.
    out.push_back(to->value());
  }
  flush();
  if (last) note("", destination_text(host, port), *last);
  return out;
}

Sent OscBridge::recorded_send(const Outbound& o, std::string_view host, std::uint16_t port) {
  // Nothing is sent, but the failure is recorded under the missing name, with an empty
  // destination.
  if (o.missing_target) {
    Sent result = Err{OscBridgeError::no_such_target(*o.missing_target)};
    note(*o.missing_target, {}, result);
    return result;
  }
  std::string_view name;
  std::string destination;
  // Only a starting value; both branches below replace it.
  Sent result = Err{OscBridgeError::no_destination()};
  if (o.target) {
    const std::string_view target_host = trim_unicode_space(o.target->host);
    name = o.target->name;
    destination = destination_text(target_host, o.target->port);
    result = resolve(target_host, o.target->port);
  } else {
    destination = destination_text(host, port);
    result = resolve(host, port);
  }
  if (result) {
    if (auto sent = deliver(o, result.value(), steady_now()); !sent) result = Err{std::move(sent).error()};
  }
  note(name, std::move(destination), result);
  return result;
}

Status<OscBridgeError> OscBridge::deliver(const Outbound& o, Endpoint to, Instant now) {
  if (o.target && !o.target->passcode.empty()) {
    std::lock_guard lock(connections_mutex_);
    auto key = std::make_pair(to, o.target->passcode);
    auto it = connections_.find(key);
    // The exchange is repeated 30 seconds after the last one for the same address and passcode. A
    // changed passcode makes a new key and so connects at once.
    if (it == connections_.end() || since(it->second, now) >= kConnectRepeat) {
      // Port 0 means there is no receive socket, so no reply port is announced. Otherwise it goes
      // out ahead of /connect, whose answer should come to that port.
      if (const std::uint16_t reply_port = local_port(); reply_port != 0) {
        Message m{"/udpReplyPort", {Arg::int32(reply_port)}};
        if (auto sent = put(Packet{std::move(m)}, to); !sent) return sent;
      }
      if (auto sent = put(Packet{Message{"/connect", {Arg::string(o.target->passcode)}}}, to); !sent)
        return sent;
      // Stored only after both messages went out, so a failed exchange is tried again at the next
      // send.
      connections_.insert_or_assign(std::move(key), now);
    }
  }
  if (o.bundle) return put(Packet{Bundle{TimeTag::immediately(), {Packet{o.message}}}}, to);
  // Encoding the message directly spares the copy that a Packet would need.
  const Bytes bytes = encode(o.message);
  if (auto sent = send_socket_->send_to(bytes, to); !sent) return Err{io_error(sent.error())};
  return Unit{};
}

Status<OscBridgeError> OscBridge::put(const Packet& p, Endpoint to) {
  const Bytes bytes = encode(p);
  if (auto sent = send_socket_->send_to(bytes, to); !sent) return Err{io_error(sent.error())};
  return Unit{};
}

void OscBridge::note(std::string_view name, std::string destination, const Sent& result) {
  SendRecord record{std::string(name), std::move(destination), wall_ms(), std::nullopt, std::nullopt};
  if (result) {
    // Just what is known so far; an answer to this very send comes later, and send_records looks
    // again.
    record.connect = connect_answer(result.value().ip);
  } else {
    record.error = result.error().display();
  }
  std::lock_guard lock(records_mutex_);
  records_.insert_or_assign(record.name, std::move(record));
}

std::optional<ConnectAnswer> OscBridge::connect_answer(std::uint32_t ip) const {
  std::lock_guard lock(answers_mutex_);
  auto it = answers_.find(ip);
  if (it == answers_.end()) return std::nullopt;
  // The best answer over all workspaces wins: one WrongPasscode and one Accepted give Accepted.
  for (ConnectAnswer wanted : {ConnectAnswer::Accepted, ConnectAnswer::WrongPasscode, ConnectAnswer::Failed})
    for (const auto& [workspace, answer] : it->second)
      if (answer == wanted) return wanted;
  return std::nullopt;
}

std::vector<SendRecord> OscBridge::send_records() const {
  // connect_answer takes answers_mutex_ while this lock is held, so no code may take the two in
  // the reverse order.
  std::lock_guard lock(records_mutex_);
  std::vector<SendRecord> out;
  out.reserve(records_.size());
  for (const auto& [name, record] : records_) {
    SendRecord copy = record;
    if (!copy.error) {
      // Only a numeric destination parses here. One with a host name keeps the answer that note
      // stored.
      if (auto at = parse_endpoint(copy.destination)) {
        if (auto answer = connect_answer(at->ip)) copy.connect = answer;
      }
    }
    out.push_back(std::move(copy));
  }
  // The map already orders names bytewise.
  return out;
}

std::vector<TimedReceived> OscBridge::drain_timed() {
  std::vector<TimedReceived> out;
  for (const Arrival& a : inbox_->drain()) {
    auto some = read(a);
    std::move(some.begin(), some.end(), std::back_inserter(out));
  }
  return out;
}

std::vector<TimedReceived> OscBridge::read(const Arrival& arrival) {
  std::vector<TimedReceived> out;
  // A datagram that cannot be decoded still yields one entry, a rejection carrying the error text.
  if (const auto* undecodable = std::get_if<std::string>(&arrival.content)) {
    out.emplace_back(arrival.at, Received{Received::Rejected{{}, *undecodable, std::nullopt}});
    return out;
  }
  for (const Message& m : std::get<std::vector<Message>>(arrival.content)) {
    // Connect replies are consumed here and do not reach the caller.
    if (is_connect_reply(m.address)) {
      take_connect_reply(m, arrival.from);
      continue;
    }
    out.emplace_back(arrival.at, classify(m, prefix_, fixed_map_));
  }
  return out;
}

void OscBridge::take_connect_reply(const Message& m, Endpoint from) {
  const ConnectReply reply = read_connect_reply(m);
  // Peers are matched by IP alone, so a reply from another port of the same machine counts.
  bool asked = false;
  {
    std::lock_guard lock(connections_mutex_);
    for (const auto& [key, at] : connections_)
      if (key.first.ip == from.ip) asked = true;
  }
  // Replies from peers never asked are dropped.
  if (!asked) return;
  std::lock_guard lock(answers_mutex_);
  auto& workspaces = answers_[from.ip];
  std::string id = first_chars(reply.workspace_id, 64);
  // A ninth new id empties the map before it is added, while a known id is just updated. With ids
  // cut to 64 characters, this bounds what one peer can make the bridge store.
  if (!workspaces.count(id) && workspaces.size() >= kWorkspacesPerPeer) workspaces.clear();
  workspaces.insert_or_assign(std::move(id), reply.answer);
}

}  // namespace korven::osc
