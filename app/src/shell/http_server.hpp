#pragma once
// The loopback server's connections: one thread waits on every socket at once (epoll), so a connection
// that waits (for its head, for an answer, on its event stream) costs no thread. Each request is read
// within the limits of http_request.hpp; the head must arrive within a time limit; the owner admits or
// refuses it from its head alone, before any body is read, and a refusal closes the connection. When the
// connections reach their cap, the one that has waited longest for its head makes room.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
  // From the connection's start, or the end of its last answer.
  std::chrono::milliseconds head_time{kKeepAliveSeconds * 1000};
  std::chrono::milliseconds body_idle{10000};  // between two reads of a body
  std::chrono::milliseconds write_idle{10000};  // an answer the client does not take
  std::chrono::milliseconds stream_ping{15000};  // a comment on a quiet event stream
  std::size_t stream_backlog = 1024 * 1024;     // unsent bytes of an event stream before it is dropped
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
  void send(Connection& c, std::string bytes, bool close);
  void flush(Connection& c);
  void pump_stream(Connection& c);
  void take_inbox();
  void check_times();
  void close(Connection& c);
  void watch(Connection& c);
  bool make_room();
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
};

}  // namespace korven::app::http
