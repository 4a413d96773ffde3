/*
 * Lists the machine's interfaces and picks the IPv4 addresses worth showing. The system's linked
 * list is first copied into plain entries, and a separate function filters and sorts those, so the
 * choice itself needs no system call.
 */
#include "osc/listen_addresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "osc/endpoint.hpp"
#include "protocol/bytes.hpp"

namespace korven::osc {

std::vector<ListenAddress> choose_listen_addresses(const std::vector<InterfaceEntry>& entries) {
  std::vector<ListenAddress> out;
  for (const auto& e : entries) {
    if (!e.has_address || !e.ipv4 || !e.up || e.loopback) continue;
    if (e.ip == 0 || (e.ip >> 24) == 127) continue;
    out.push_back(ListenAddress{utf8_lossy(as_bytes(e.name)), Endpoint{e.ip, 0}.ip_text()});
  }
  // Texts compare as bytes, so 10.0.0.10 comes before 10.0.0.9.
  std::stable_sort(out.begin(), out.end(), [](const ListenAddress& a, const ListenAddress& b) {
    return std::tie(a.interface, a.address) < std::tie(b.interface, b.address);
  });
  // unique drops only neighbouring repeats, so it depends on the sort above.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::vector<ListenAddress>> ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceEntry> entries;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    InterfaceEntry e;
    e.name = a->ifa_name ? a->ifa_name : "";
    // An interface may have no address; the family is read only after this check.
    e.has_address = a->ifa_addr != nullptr;
    e.ipv4 = e.has_address && a->ifa_addr->sa_family == AF_INET;
    e.up = (a->ifa_flags & IFF_UP) != 0;
    e.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    if (e.ipv4) e.ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    entries.push_back(std::move(e));
  }
  ::freeifaddrs(list);
  return choose_listen_addresses(entries);
}

}  // namespace korven::osc
