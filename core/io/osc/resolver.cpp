/*
 * Turns a host text into an IPv4 endpoint, using a map of names whose lookups run on detached
 * threads. A caller marks the entry in_flight under mutex_ before spawn, the thread runs the
 * lookup, and finish writes the outcome back. The first resolve of a name also waits on a reply
 * slot and then reads the map again. mutex_ guards the entries, each slot has its own mutex, and
 * the lookup itself runs with neither held.
 */
#include "osc/resolver.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <condition_variable>
#include <system_error>
#include <thread>

#include "util/text.hpp"

namespace korven::osc {

// Shared by the waiting resolve and the lookup thread, so a lookup that outlasts the wait still
// has a live slot to signal.
struct Resolver::ReplySlot {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

NameAnswer system_name_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  NameAnswer out;
  // A failed lookup returns the empty answer, which finish records as NotFound unless an address
  // is already known.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (!a->ai_addr) continue;
    out.any = true;
    if (a->ai_family == AF_INET && !out.ipv4)
      out.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
  }
  ::freeaddrinfo(list);
  return out;
}

std::shared_ptr<Resolver> Resolver::make(NameLookup lookup, Clock clock) {
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  // Ownership by a shared_ptr is required because spawn calls shared_from_this.
  return std::shared_ptr<Resolver>(new Resolver(std::move(lookup), std::move(clock)));
}

Result<Endpoint, OscBridgeError> Resolver::answer(const std::string& host, std::uint16_t port,
                                                  const Lookup& entry) {
  switch (entry.state) {
    case Lookup::State::Resolved:
      return Endpoint{entry.address, port};
    case Lookup::State::NotFound:
      return Err{OscBridgeError::not_found(host)};
    case Lookup::State::Pending:
      return Err{OscBridgeError::still_looking(host)};
    case Lookup::State::Ipv6Only:
      return Err{OscBridgeError::ipv6(host)};
  }
  return Err{OscBridgeError::not_found(host)};
}

void Resolver::prefetch(std::string_view text) {
  const std::string host(trim_unicode_space(text));
  if (host.empty() || host.front() == '[' || parse_ipv4(host) || is_ipv6_text(host)) return;
  {
    std::lock_guard lock(mutex_);
    if (entries_.count(host)) return;
    // Entered before the thread starts, so a second call for the same name finds it and starts no
    // other lookup.
    entries_[host] = Lookup{Lookup::State::Pending, 0, clock_(), true};
  }
  spawn(host, nullptr);
}

Result<Endpoint, OscBridgeError> Resolver::resolve(std::string_view text, std::uint16_t port) {
  const std::string host(trim_unicode_space(text));
  if (host.empty()) return Err{OscBridgeError::no_destination()};
  if (auto ip = parse_ipv4(host)) return Endpoint{*ip, port};
  if (host.front() == '[' || is_ipv6_text(host)) return Err{OscBridgeError::ipv6(host)};

  std::unique_lock lock(mutex_);
  const Instant now = clock_();
  if (auto it = entries_.find(host); it != entries_.end()) {
    Lookup& e = it->second;
    const auto age = since(e.at, now);
    // A Resolved entry 12 s old is still fresh, while a NotFound one of that age starts a renewal,
    // though this call still answers not found.
    const bool stale = e.state == Lookup::State::Resolved ? age >= kRenewResolved : age >= kRenewOther;
    const bool renew = stale && !e.in_flight;
    if (renew) e.in_flight = true;
    // A stale address still serves until the renewal replaces it.
    auto out = answer(host, port, e);
    // Released before spawn, whose failure path locks the same non-recursive mutex.
    lock.unlock();
    if (renew) spawn(host, nullptr);
    return out;
  }
  entries_[host] = Lookup{Lookup::State::Pending, 0, now, true};
  lock.unlock();

  auto reply = std::make_shared<ReplySlot>();
  spawn(host, reply);
  {
    std::unique_lock wait(reply->mutex);
    // The predicate catches a reply that came before the wait began. On a time-out the entry is
    // still Pending, so the answer is still_looking.
    reply->done_cv.wait_for(wait, kFirstWait, [&] { return reply->done; });
  }
  lock.lock();
  return answer(host, port, entries_[host]);
}

std::optional<Lookup> Resolver::entry(const std::string& host) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(host);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void Resolver::finish(const std::string& host, const NameAnswer& found) {
  std::lock_guard lock(mutex_);
  Lookup& e = entries_[host];
  if (found.ipv4) {
    e.state = Lookup::State::Resolved;
    e.address = *found.ipv4;
  } else if (e.state != Lookup::State::Resolved) {
    // A failing renewal never forgets a known address.
    e.state = found.any ? Lookup::State::Ipv6Only : Lookup::State::NotFound;
  }
  // Failures move the time too, so a known address whose renewal failed waits another full
  // interval.
  e.at = clock_();
  e.in_flight = false;
}

void Resolver::spawn(const std::string& host, std::shared_ptr<ReplySlot> reply) {
  try {
    std::thread([self = shared_from_this(), host, reply = std::move(reply)] {
      ::pthread_setname_np(::pthread_self(), "osc-lookup");
      // The outcome is stored before done is set, so a woken resolve finds it in the map.
      self->finish(host, self->lookup_(host));
      if (reply) {
        std::lock_guard lock(reply->mutex);
        reply->done = true;
        reply->done_cv.notify_all();
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the entry waits for its interval to pass and the next resolve tries again.
    std::lock_guard lock(mutex_);
    entries_[host].in_flight = false;
  }
}

}  // namespace korven::osc
