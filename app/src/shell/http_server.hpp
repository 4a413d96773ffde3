#pragma once
// The loopback server's connections: one thread waits on every socket at once (epoll), so a connection
// that waits (for its head, for an answer, on its event stream) costs no thread. Each request is read
// within the limits of http_request.hpp, its head within a time limit and head and body together within
// another; the owner admits or refuses it from its head alone, before any body is read, and a refusal
// closes the connection. When the connections reach their cap, a slow one makes room for the next (see
// ServerLimits); when none is slow, new connections wait in the listen queue until one ends. What the
// connections hold in memory (bodies being read, answers not yet taken) has a bound of its own.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/event_hub.hpp"
#include "shell/http_request.hpp"
#include "util/result.hpp"

namespace korven::app::http {

struct ServerLimits {
  std::size_t connections = 512;
  // The head, from the connection's start (its handshake, even when it waited in the listen queue) or the
  // end of its last answer.
  std::chrono::milliseconds head_time{kKeepAliveSeconds * 1000};
  // Head and body together, from the request's first byte (on a new connection, from its start): the
  // largest body the page sends (17 MiB) takes milliseconds on loopback, so a request that needs this long
  // is trickled.
  std::chrono::milliseconds request_time{10000};
  std::chrono::milliseconds write_idle{10000};  // an answer the client does not take
  std::chrono::milliseconds stream_ping{15000};  // a comment on a quiet event stream
  std::size_t stream_backlog = 1024 * 1024;     // unsent bytes of an event stream before it is dropped
  // Bodies being read and answers not yet taken, all connections together (an answer the program keeps,
  // such as a page asset, is sent from where it lies and not counted). Past it the connection that holds
  // such bytes longest goes. Room for the largest request and answer the page makes, several times over.
  std::size_t held_bytes = 64 * 1024 * 1024;
  // Who makes room when the connections are full, first to last: a connection whose closing answer is
  // sent; the oldest request being read or answer being sent, once it has taken `stuck_grace` (what the
  // page sends or reads takes milliseconds); the kept connection idle longest since its last answer, once
  // past `idle_grace` (longer than the page's polls are apart, so that the page keeps its connection);
  // the connection that has sent nothing since it connected for longest, once past `silent_grace` (a
  // client in a burst writes its request right after connecting). A connection waiting for the app's
  // answer, or on its event stream, never does.
  std::chrono::milliseconds stuck_grace{250};
  std::chrono::milliseconds idle_grace{500};
  std::chrono::milliseconds silent_grace{500};
};

struct Request {
  Head head;
  std::string body;
};

// An answer before the server writes it: its head is made when it is sent (without the body for HEAD).
struct Reply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body instead of `body`: bytes that outlive the server (an embedded asset), sent from
  // where they lie rather than copied for every connection.
  std::string_view lasting;
};

// Where a request's answer goes; copies share it, any thread may answer, once (later answers are ignored).
// Answering after the server stopped does nothing.
class Exchange {
 public:
  // `close`: the connection ends after this answer (it ends anyway when the request asked for that).
  void answer(Reply reply, bool close) const;
  // Keeps the connection as an event stream: `head` first, then the stream's frames, until either side
  // ends; `ended` runs on the server's thread once the connection is gone.
  void stream(std::shared_ptr<EventStream> events, std::string head, std::function<void()> ended) const;

  struct Inbox;

 private:
  friend class Server;
  std::shared_ptr<Inbox> inbox_;
  std::uint64_t connection_ = 0;
  std::uint64_t request_ = 0;
};

class Server {
 public:
  using Gate = std::function<Verdict(const Head&)>;
  // Called on the server's thread; must not block. The exchange answers later, from any thread.
  using Handler = std::function<void(Request, Exchange)>;

  Server(Gate gate, Handler handler, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 (port 0: a free one) and starts serving.
  Status<std::string> start(std::uint16_t port);
  std::uint16_t port() const { return port_; }
  // Closes every connection and waits for the serving thread.
  void stop();

 private:
  struct Connection;
  void run();
  void accept_all();
  void on_ready(std::uint64_t id, std::uint32_t events);
  void read_from(Connection& c);
  void advance(Connection& c);
  void refuse(Connection& c, Refusal r);
  void send(Connection& c, std::string bytes, std::string_view lasting, bool close);
  void flush(Connection& c);
  void pump_stream(Connection& c);
  void take_inbox();
  void check_times();
  void close(Connection& c);
  void watch(Connection& c);
  Connection* slowest(std::chrono::steady_clock::time_point now);
  bool make_room();
  void pause_accepting();
  void resume_accepting();
  void account(Connection& c);
  void sweep();

  Gate gate_;
  Handler handler_;
  ServerLimits limits_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  std::uint16_t port_ = 0;
  std::shared_ptr<Exchange::Inbox> inbox_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::uint64_t next_id_ = 16;
  std::thread thread_;
  std::size_t connection_count_ = 0;
  std::size_t held_ = 0;  // the bytes counted in ServerLimits::held_bytes
  bool accepting_ = true;
  std::chrono::steady_clock::time_point next_room_;  // while not accepting: when a connection may next make room
};

}  // namespace korven::app::http
