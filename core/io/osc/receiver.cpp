/*
 * Runs a detached thread that turns the datagrams of one socket into timestamped entries in a
 * shared inbox. Each pass receives, stores the kernel's drop count if one came, then pushes an
 * arrival or a too-long text. The thread's lambda holds shares of the socket, the inbox and the
 * flag, so they outlive the loop without a join.
 */
#include "osc/receiver.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "osc/codec.hpp"

namespace korven::osc {
namespace {

void receive_loop(const std::shared_ptr<UdpSocket>& socket, Inbox& inbox, const std::atomic<bool>& running) {
  std::vector<std::uint8_t> buffer(kMaxPacketBytes, 0);
  // The flag is read between receives, so without a read time-out a quiet socket would keep the
  // thread from stopping.
  while (running.load()) {
    Endpoint from;
    std::optional<std::uint32_t> kernel_dropped;
    // Errors and time-outs alike just wait again.
    auto n = socket->receive(buffer, from, kernel_dropped);
    if (!n) continue;
    if (kernel_dropped) inbox.kernel_dropped.store(*kernel_dropped);
    const Instant at = std::chrono::steady_clock::now();
    // A datagram cut to fit the buffer is refused whole, never read from its first part.
    if (*n > buffer.size())
      inbox.push(Arrival{from, at, too_long(*n).display()});
    else
      inbox.push(arrival_of(ByteView(buffer.data(), *n), from, at));
  }
}

}  // namespace

void spawn_receiver(std::shared_ptr<UdpSocket> socket, std::shared_ptr<Inbox> inbox,
                    std::shared_ptr<std::atomic<bool>> running) {
  try {
    std::thread([socket = std::move(socket), inbox = std::move(inbox), running = std::move(running)] {
      receive_loop(socket, *inbox, *running);
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "korven-app: the OSC receiver thread could not be started: %s\n", e.what());
    std::abort();
  }
}

}  // namespace korven::osc
