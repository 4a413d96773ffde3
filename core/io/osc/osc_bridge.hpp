#pragma once
// The app's one OSC-over-UDP transport. Its receive socket also sends, so peers that answer to the sender's
// port reach it. It sends single messages and the mapping engine's outbound messages to the default
// destination or to a named target, runs the connect exchange of receivers that ask a passcode, keeps the
// latest send result per destination name, and classifies what its receiver thread queued.
//
// Every call comes from a holder of the app's state lock; the bridge's own locks are taken after it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "encoding/describe.hpp"
#include "osc/endpoint.hpp"
#include "osc/engine.hpp"
#include "osc/inbox.hpp"
#include "osc/instant.hpp"
#include "osc/osc_bridge_error.hpp"
#include "osc/received.hpp"
#include "osc/resolver.hpp"
#include "osc/udp_socket.hpp"
#include "util/result.hpp"

namespace korven::osc {

// Why the receive socket could not be bound.
struct ReceiveFailure {
  std::string message;  // the system's text
  Endpoint address;
  bool in_use = false;
  bool operator==(const ReceiveFailure&) const = default;
};

// The latest send to one destination name ("" for sends without a target).
struct SendRecord {
  std::string name;
  std::string destination;  // "{host}:{port}"; empty when the target name was not found
  std::uint64_t at_ms = 0;  // wall clock, milliseconds since 1970
  std::optional<std::string> error;
  std::optional<ConnectAnswer> connect;
  bool operator==(const SendRecord&) const = default;
};

// Receive ports that a bridge gave up, and when: a bridge replacing another on the same port waits out the
// old receiver's last read (never more than 300 ms), and never waits for a port a foreign program holds.
struct ReleasedPorts {
  static constexpr auto kWindow = std::chrono::milliseconds(300);
  std::mutex mutex;
  std::vector<std::pair<std::uint16_t, Instant>> ports;

  bool recent(std::uint16_t port, Instant now);
  void add(std::uint16_t port, Instant now);
};
extern ReleasedPorts RELEASED;

using Sent = Result<Endpoint, OscBridgeError>;
using TimedReceived = std::pair<Instant, Received>;

class OscBridge {
 public:
  static constexpr auto kReadTimeout = std::chrono::milliseconds(100);
  static constexpr auto kConnectRepeat = std::chrono::seconds(30);
  static constexpr std::size_t kWorkspacesPerPeer = 8;

  // Fails only when not even a send socket can be had; a receive address that cannot be bound leaves a
  // bridge that sends and tells why in receive_failure().
  static Result<std::unique_ptr<OscBridge>, OscBridgeError> open(std::string_view host, std::uint16_t port,
                                                                 Endpoint listen, std::string prefix,
                                                                 bool fixed_map,
                                                                 NameLookup lookup = system_name_lookup);
  // Stops the receiver and notes the receive port in RELEASED.
  ~OscBridge();
  OscBridge(const OscBridge&) = delete;
  OscBridge& operator=(const OscBridge&) = delete;

  std::uint16_t local_port() const;
  bool receiving() const { return receive_socket_ != nullptr; }
  const std::optional<ReceiveFailure>& receive_failure() const { return receive_failure_; }
  const Endpoint& listen() const { return listen_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  const std::string& prefix() const { return prefix_; }
  bool fixed_map() const { return fixed_map_; }

  void set_receive(std::string prefix, bool fixed_map);
  Sent set_destination(std::string_view host, std::uint16_t port);
  // True when the bridge receives, now or already.
  bool retry_receive();

  Sent resolve(std::string_view host, std::uint16_t port) { return resolver_->resolve(host, port); }
  Resolver& resolver() { return *resolver_; }

  Sent send_message(const Message& m);
  Sent send_message_to(std::string_view host, std::uint16_t port, const Message& m);
  // To the outbound's target, or to the default destination.
  Sent send_outbound(const Outbound& o);
  // To the outbound's target, or to the given destination.
  Sent send_outbound_to_default(const Outbound& o, std::string_view host, std::uint16_t port);
  // send_outbound_to_default for each message in order, the ones without a target sent together with as
  // few system calls as the system allows and recorded once; the outcome of each.
  std::vector<Sent> send_batch(const std::vector<Outbound>& list, std::string_view host, std::uint16_t port);

  std::vector<SendRecord> send_records() const;

  std::vector<TimedReceived> drain_timed();
  std::vector<TimedReceived> read(const Arrival& arrival);
  // Arrivals lost to a full inbox since the last call.
  std::uint64_t take_dropped() { return inbox_->take_dropped(); }
  std::size_t queued() const { return inbox_->size(); }
  // Raised whenever an arrival is queued.
  void set_arrival_wake(std::shared_ptr<Wake> wake) { inbox_->set_wake(std::move(wake)); }
  std::uint64_t dropped() const { return inbox_->dropped.load(); }
  // Datagrams the system dropped on the receive socket since it was bound, when the system tells.
  std::optional<std::uint64_t> kernel_dropped() const;

 private:
  OscBridge() = default;
  Sent recorded_send(const Outbound& o, std::string_view host, std::uint16_t port);
  // The connect exchange when due, then the message (as a one-message bundle when asked).
  Status<OscBridgeError> deliver(const Outbound& o, Endpoint to, Instant now);
  Status<OscBridgeError> put(const Packet& p, Endpoint to);
  void note(std::string_view name, std::string destination, const Sent& result);
  std::optional<ConnectAnswer> connect_answer(std::uint32_t ip) const;
  void take_connect_reply(const Message& m, Endpoint from);

  std::string host_;
  std::uint16_t port_ = 0;
  std::string prefix_;
  bool fixed_map_ = true;
  std::optional<ReceiveFailure> receive_failure_;
  Endpoint listen_;
  std::shared_ptr<UdpSocket> send_socket_;
  std::shared_ptr<UdpSocket> receive_socket_;
  bool counts_drops_ = false;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<Resolver> resolver_;

  mutable std::mutex connections_mutex_;
  std::map<std::pair<Endpoint, std::string>, Instant> connections_;  // (destination, passcode)
  mutable std::mutex answers_mutex_;
  std::map<std::uint32_t, std::map<std::string, ConnectAnswer>> answers_;  // peer IP -> workspace -> answer
  mutable std::mutex records_mutex_;
  std::map<std::string, SendRecord> records_;
};

}  // namespace korven::osc

namespace korven::encoding {

template <>
struct Describe<osc::SendRecord> {
  using R = osc::SendRecord;
  static constexpr std::string_view name = "SendRecord";
  static constexpr auto fields = std::tuple{
      required("name", &R::name), required("destination", &R::destination), required("at_ms", &R::at_ms),
      nullable("error", &R::error), nullable("connect", &R::connect)};
};

}  // namespace korven::encoding
