#pragma once
// Host names of OSC destinations, looked up on "osc-lookup" threads so the pump never waits on the network
// for long: the first send to a new name waits at most 100 ms, every later one answers from the cache while
// renewals run in the background.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "osc/endpoint.hpp"
#include "osc/instant.hpp"
#include "osc/osc_bridge_error.hpp"
#include "util/result.hpp"

namespace korven::osc {

// What the system's name resolution found for a name: its first IPv4 address, and whether it found any
// address at all.
struct NameAnswer {
  std::optional<std::uint32_t> ipv4;
  bool any = false;
};
using NameLookup = std::function<NameAnswer(const std::string& host)>;

// getaddrinfo, every family.
NameAnswer system_name_lookup(const std::string& host);

struct Lookup {
  enum class State : std::uint8_t { Resolved, Pending, NotFound, Ipv6Only };
  State state = State::Pending;
  std::uint32_t address = 0;  // Resolved
  Instant at;
  bool in_flight = false;
  bool operator==(const Lookup&) const = default;
};

class Resolver : public std::enable_shared_from_this<Resolver> {
 public:
  static constexpr auto kFirstWait = std::chrono::milliseconds(100);
  static constexpr auto kRenewResolved = std::chrono::seconds(30);
  static constexpr auto kRenewOther = std::chrono::seconds(5);

  using Clock = std::function<Instant()>;
  static std::shared_ptr<Resolver> make(NameLookup lookup = system_name_lookup, Clock clock = {});

  // Starts a lookup for a name never seen; literal addresses and known names are left alone.
  void prefetch(std::string_view host);
  // The destination of a host text and a port: literal IPv4 at once, IPv6 refused, names from the cache.
  Result<Endpoint, OscBridgeError> resolve(std::string_view host, std::uint16_t port);
  static Result<Endpoint, OscBridgeError> answer(const std::string& host, std::uint16_t port,
                                                 const Lookup& entry);

  std::optional<Lookup> entry(const std::string& host) const;

 private:
  struct ReplySlot;
  Resolver(NameLookup lookup, Clock clock) : lookup_(std::move(lookup)), clock_(std::move(clock)) {}
  // Called without the mutex held.
  void spawn(const std::string& host, std::shared_ptr<ReplySlot> reply);
  void finish(const std::string& host, const NameAnswer& found);

  NameLookup lookup_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Lookup> entries_;
};

}  // namespace korven::osc
