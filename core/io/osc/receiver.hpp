#pragma once
// The receiver thread of one bound receive socket: datagrams into the inbox until the bridge stops it.
#include <atomic>
#include <memory>

#include "osc/inbox.hpp"
#include "osc/udp_socket.hpp"

namespace korven::osc {

// Runs on its own and is never joined; it lets go of its shares within one read time-out of `running`
// turning false. A thread that cannot be started ends the process.
void spawn_receiver(std::shared_ptr<UdpSocket> socket, std::shared_ptr<Inbox> inbox,
                    std::shared_ptr<std::atomic<bool>> running);

}  // namespace korven::osc
