#include "shell/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "util/str_cat.hpp"

namespace korven::app::http {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kListenKey = 1;
constexpr std::uint64_t kWakeKey = 2;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kHeadChunk = 4 * 1024;
constexpr std::size_t kAcceptsPerTurn = 128;
constexpr int kEventsPerTurn = 1024;
constexpr std::size_t kSendPerTurn = 64 * 1024;
// Connections past the cap wait here; the kernel trims it to its own limit (net.core.somaxconn).
constexpr int kListenBacklog = 4096;
// After a closing answer what the client still sends is read and dropped for a moment (a client may send
// its whole body before it reads), so that closing does not reset the connection before it read the answer.
constexpr auto kDrainTime = std::chrono::milliseconds(2000);
constexpr std::size_t kDrainBytes = 64 * 1024 * 1024;
constexpr auto kTimerTick = std::chrono::milliseconds(100);

// How long ago the client last sent anything (one that sent nothing: since its handshake), as the kernel
// counts it (in its clock ticks): a connection that waited in the listen queue is not new when taken from it.
Clock::duration quiet_for(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return {};
  return std::chrono::milliseconds(std::min<std::uint32_t>(info.tcpi_last_data_recv, 3'600'000));
}

bool waits_to_be_accepted(int listen_fd) {
  pollfd p{listen_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace

struct Exchange::Inbox {
  struct Item {
    std::uint64_t connection = 0;
    std::uint64_t request = 0;
    Reply reply;
    std::string stream_head;
    bool close = false;
    std::shared_ptr<EventStream> events;  // set: a stream
    std::function<void()> ended;
  };

  std::mutex mutex;
  int wake_fd = -1;
  bool open = true;
  bool stopping = false;
  std::deque<Item> items;
  std::unordered_set<std::uint64_t> ready;  // streams with something to send

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }
  void put(Item item) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!open) return;
    items.push_back(std::move(item));
    wake();
  }
  void mark_ready(std::uint64_t connection) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!open) return;
    if (ready.insert(connection).second) wake();
  }
};

void Exchange::answer(Reply reply, bool close) const {
  if (inbox_) inbox_->put({connection_, request_, std::move(reply), {}, close, nullptr, nullptr});
}

void Exchange::stream(std::shared_ptr<EventStream> events, std::string head, std::function<void()> ended) const {
  if (inbox_) inbox_->put({connection_, request_, {}, std::move(head), false, std::move(events), std::move(ended)});
}

struct Server::Connection {
  enum class Phase { Head, Body, Waiting, Answering, Streaming, Draining };
  int fd = -1;
  std::uint64_t id = 0;
  Phase phase = Phase::Head;
  bool closed = false;
  bool eof = false;  // the client sends no more
  std::uint32_t watched = 0;
  std::string in;
  std::size_t scanned = 0;  // bytes of `in` already looked at for the head's end
  std::string out;          // the answer's bytes this connection owns
  std::size_t out_at = 0;
  std::string_view lasting;  // then bytes that outlive the server
  std::size_t lasting_at = 0;
  Clock::time_point deadline;
  // Since when this phase's work has gone on: the request (from its first byte), the answer, the drain,
  // or, in Head before any byte, the silence.
  Clock::time_point since;
  Clock::duration waited{};  // before its first answer: the time it spent in the listen queue
  Clock::time_point request_end;  // Head and Body: the whole request by then
  bool begun = false;             // Head: a byte of the request has come
  std::size_t drained = 0;
  Head head;
  std::optional<BodyReader> body;
  bool close_after = false;
  std::uint64_t request = 0;
  std::shared_ptr<EventStream> events;
  std::function<void()> ended;
  Clock::time_point ping_at;
  std::size_t counted = 0;  // of the server's held bytes

  std::size_t unsent() const { return out.size() - out_at + lasting.size() - lasting_at; }
  // Whether it has been in its phase longer than `o` (the one accepted first, when that is all that tells).
  bool older_than(const Connection& o) const { return since != o.since ? since < o.since : id < o.id; }
  std::size_t held() const { return in.size() + (body ? body->held() : 0) + out.size() - out_at; }
};

Server::Server(Gate gate, Handler handler, ServerLimits limits)
    : gate_(std::move(gate)),
      handler_(std::move(handler)),
      limits_(limits),
      inbox_(std::make_shared<Exchange::Inbox>()) {}

Server::~Server() {
  stop();
}

Status<std::string> Server::start(std::uint16_t port) {
  auto fail = [&](std::string what) -> Status<std::string> {
    std::string text = str_cat({what, " 127.0.0.1:", std::to_string(port)});
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    if (inbox_->wake_fd >= 0) ::close(inbox_->wake_fd);
    listen_fd_ = epoll_fd_ = inbox_->wake_fd = -1;
    return Err{std::move(text)};
  };
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail("cannot listen on");
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("cannot listen on");
  if (::listen(listen_fd_, kListenBacklog) != 0) return fail("cannot listen on");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);

  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  inbox_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || inbox_->wake_fd < 0) return fail("cannot serve on");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenKey;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  ev.data.u64 = kWakeKey;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, inbox_->wake_fd, &ev);
  thread_ = std::thread([this] { run(); });
  return Unit{};
}

void Server::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(inbox_->mutex);
    inbox_->stopping = true;
    inbox_->wake();
  }
  thread_.join();
}

void Server::run() {
  // Room for every connection's event in one turn, so that each is served once a turn.
  epoll_event events[kEventsPerTurn];
  auto next_tick = Clock::now() + kTimerTick;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(inbox_->mutex);
      if (inbox_->stopping) break;
    }
    const auto wake_at = accepting_ ? next_tick : std::min(next_tick, next_room_);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - Clock::now());
    int n = ::epoll_wait(epoll_fd_, events, std::size(events),
                         static_cast<int>(std::max<std::int64_t>(0, wait.count()) + 1));
    // Those already here first, newcomers last: a flood of new connections delays no kept one.
    bool newcomers = false;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t key = events[i].data.u64;
      if (key == kListenKey) {
        newcomers = true;
      } else if (key == kWakeKey) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto r = ::read(inbox_->wake_fd, &count, sizeof count);
        take_inbox();
      } else {
        on_ready(key, events[i].events);
      }
    }
    if (newcomers) accept_all();
    const auto now = Clock::now();
    const bool tick = now >= next_tick;
    if (tick) {
      check_times();
      next_tick = Clock::now() + kTimerTick;
    }
    // Paused while full: look again once a connection ended, one may make room, or at the tick (a
    // connection's phase may have changed meanwhile).
    if (!accepting_ && (tick || now >= next_room_ || connection_count_ < limits_.connections)) resume_accepting();
    sweep();
  }
  // Answers still on their way find the inbox shut.
  {
    std::lock_guard<std::mutex> hold(inbox_->mutex);
    inbox_->open = false;
    inbox_->items.clear();
  }
  for (auto& [id, c] : connections_) close(*c);
  sweep();
  ::close(listen_fd_);
  ::close(epoll_fd_);
  {
    std::lock_guard<std::mutex> hold(inbox_->mutex);
    ::close(inbox_->wake_fd);
    inbox_->wake_fd = -1;
  }
  listen_fd_ = epoll_fd_ = -1;
}

void Server::accept_all() {
  for (std::size_t i = 0; i < kAcceptsPerTurn; ++i) {
    // Full: a newcomer waits in the listen queue until a slow connection makes room or one ends.
    if (connection_count_ >= limits_.connections) {
      if (!waits_to_be_accepted(listen_fd_)) return;
      if (!make_room()) return pause_accepting();
    }
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: a slow connection goes, and the listener is tried again next turn.
      if ((errno == EMFILE || errno == ENFILE) && !make_room()) pause_accepting();
      return;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto owned = std::make_unique<Connection>();
    Connection& c = *owned;
    c.fd = fd;
    c.id = next_id_++;
    c.since = Clock::now();
    c.waited = quiet_for(fd);
    c.deadline = c.since - c.waited + limits_.head_time;
    c.request_end = c.since - c.waited + limits_.request_time;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = c.id;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    c.watched = ev.events;
    ++connection_count_;
    connections_.emplace(c.id, std::move(owned));
    // What it sent while it waited is read now: a request in hand leaves the ranks of those that make room.
    read_from(c);
    account(c);
  }
}

Server::Connection* Server::slowest(Clock::time_point now) {
  using Phase = Connection::Phase;
  // The longest in its phase of each rank: 0 drained after a closing answer, 1 stuck in a request or an
  // answer, 2 idle after an answer, 3 silent since it connected. Only that one of a rank may go, once past
  // its grace.
  Connection* oldest[4] = {};
  for (auto& [id, ptr] : connections_) {
    Connection& c = *ptr;
    if (c.closed) continue;
    int rank;
    if (c.phase == Phase::Draining) {
      rank = 0;
    } else if (c.phase == Phase::Body || c.phase == Phase::Answering || (c.phase == Phase::Head && c.begun)) {
      rank = 1;
    } else if (c.phase == Phase::Head) {
      rank = c.request > 0 ? 2 : 3;
    } else {
      continue;  // waiting for the app's answer, or an event stream
    }
    if (!oldest[rank] || c.older_than(*oldest[rank])) oldest[rank] = &c;
  }
  const Clock::duration grace[4] = {Clock::duration::zero(), limits_.stuck_grace, limits_.idle_grace,
                                    limits_.silent_grace};
  next_room_ = Clock::time_point::max();
  for (int rank = 0; rank < 4; ++rank) {
    Connection* c = oldest[rank];
    if (!c) continue;
    // The time a new connection spent in the listen queue counts: a flood of them moves on at once.
    if (now - c->since + c->waited >= grace[rank]) return c;
    next_room_ = std::min(next_room_, c->since - c->waited + grace[rank]);
  }
  return nullptr;
}

bool Server::make_room() {
  Connection* victim = slowest(Clock::now());
  if (!victim) return false;
  close(*victim);
  return true;
}

void Server::pause_accepting() {
  if (!accepting_) return;
  epoll_event ev{};
  ev.data.u64 = kListenKey;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &ev);
  accepting_ = false;
}

void Server::resume_accepting() {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenKey;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &ev);
  accepting_ = true;
}

void Server::account(Connection& c) {
  using Phase = Connection::Phase;
  if (c.closed) return;
  const std::size_t held = c.held();
  held_ = held_ - c.counted + held;
  c.counted = held;
  // Over the bound: those that hold bytes longest go; never the connection just served, one whose answer
  // the app owes, or a stream (its backlog has a cap of its own).
  while (held_ > limits_.held_bytes) {
    Connection* oldest = nullptr;
    for (auto& [id, ptr] : connections_) {
      Connection& o = *ptr;
      if (o.closed || &o == &c || o.counted == 0 || o.phase == Phase::Waiting || o.phase == Phase::Streaming)
        continue;
      if (!oldest || o.older_than(*oldest)) oldest = &o;
    }
    if (!oldest) break;
    close(*oldest);
  }
}

void Server::close(Connection& c) {
  if (c.closed) return;
  c.closed = true;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  --connection_count_;
  held_ -= c.counted;
  c.counted = 0;
  if (c.events) {
    c.events->set_notify(nullptr);
    c.events.reset();
  }
  if (c.ended) std::exchange(c.ended, nullptr)();
}

void Server::sweep() {
  std::erase_if(connections_, [](const auto& entry) { return entry.second->closed; });
}

void Server::watch(Connection& c) {
  using Phase = Connection::Phase;
  std::uint32_t want = 0;
  if (c.phase == Phase::Head || c.phase == Phase::Body || c.phase == Phase::Streaming || c.phase == Phase::Draining)
    want = c.eof ? 0 : EPOLLIN | EPOLLRDHUP;
  if (c.unsent() > 0) want |= EPOLLOUT;
  if (want == c.watched) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = c.id;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
  c.watched = want;
}

void Server::on_ready(std::uint64_t id, std::uint32_t events) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second->closed) return;
  Connection& c = *it->second;
  if (events & (EPOLLERR | EPOLLHUP)) return close(c);
  if (events & EPOLLOUT) flush(c);
  if (!c.closed && (events & (EPOLLIN | EPOLLRDHUP))) read_from(c);
  account(c);
}

void Server::read_from(Connection& c) {
  using Phase = Connection::Phase;
  char buf[kReadChunk];
  // A head is read in small steps, so a connection that is still unchecked never holds much.
  const std::size_t want = c.phase == Phase::Head ? kHeadChunk : sizeof buf;
  ssize_t n = ::recv(c.fd, buf, want, 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    return close(c);
  }
  if (n == 0) c.eof = true;
  switch (c.phase) {
    case Phase::Head:
    case Phase::Body:
      if (c.phase == Phase::Head && !c.begun && n > 0) {
        c.begun = true;
        // A kept connection's next request is timed from its first byte; a new connection's from its start.
        if (c.request > 0) {
          c.since = Clock::now();
          c.request_end = c.since + limits_.request_time;
        }
      }
      c.in.append(buf, static_cast<std::size_t>(n));
      advance(c);
      // A client that stopped sending before its request was whole gets no answer.
      if (!c.closed && c.eof && (c.phase == Phase::Head || c.phase == Phase::Body)) return close(c);
      break;
    case Phase::Streaming:
      // The page sends nothing on its event stream; whatever comes is dropped, and its end ends the stream.
      if (c.eof) return close(c);
      break;
    case Phase::Draining:
      c.drained += static_cast<std::size_t>(n);
      if (c.eof || c.drained > kDrainBytes) return close(c);
      break;
    case Phase::Waiting:
    case Phase::Answering:
      // Not watched for reading; an end seen here still means no more requests.
      break;
  }
  if (!c.closed) watch(c);
}

void Server::advance(Connection& c) {
  using Phase = Connection::Phase;
  if (c.phase == Phase::Head) {
    // Only the head's end, or its size past the limits, can change the verdict, so a head that arrives a
    // byte at a time is not read again from its start each time.
    const std::size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
    const bool may_end = c.in.find("\n\n", from) != std::string::npos || c.in.find("\n\r\n", from) != std::string::npos;
    c.scanned = c.in.size();
    if (!may_end && c.in.size() <= kMaxRequestLine + kMaxHeaderBytes) return;
    HeadRead r = read_head(c.in);
    if (r.kind == HeadRead::Kind::NeedMore) return;
    if (r.kind == HeadRead::Kind::Refused) return refuse(c, r.refusal);
    c.in.erase(0, r.used);
    c.scanned = 0;
    c.head = std::move(r.head);
    Verdict verdict = gate_(c.head);
    if (auto* no = std::get_if<Refusal>(&verdict)) return refuse(c, *no);
    c.body.emplace(c.head, std::get<Admit>(verdict).body_cap);
    std::size_t used = 0;
    if (c.body->feed({}, used) == BodyReader::Kind::Refused) return refuse(c, c.body->refusal());
    if (c.head.expect_continue && c.head.has_body() && c.in.empty()) {
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      c.out.append(kContinue);
      flush(c);
      if (c.closed) return;
    }
    c.phase = Phase::Body;
    c.deadline = c.request_end;
  }
  if (c.phase != Phase::Body) return;
  std::size_t used = 0;
  auto kind = c.body->feed(c.in, used);
  c.in.erase(0, used);
  if (kind == BodyReader::Kind::NeedMore) return;
  if (kind == BodyReader::Kind::Refused) return refuse(c, c.body->refusal());
  Request request;
  if (c.body->finish(request.body) == BodyReader::Kind::Refused) return refuse(c, c.body->refusal());
  c.body.reset();
  request.head = c.head;
  c.phase = Phase::Waiting;
  ++c.request;
  watch(c);
  Exchange exchange;
  exchange.inbox_ = inbox_;
  exchange.connection_ = c.id;
  exchange.request_ = c.request;
  handler_(std::move(request), std::move(exchange));
  // An answer given at once is sent at once, not on the next turn.
  take_inbox();
}

void Server::refuse(Connection& c, Refusal r) {  // a copy: `r` may belong to the body reader
  c.body.reset();
  c.in.clear();
  send(c, response(r.status, "text/plain; charset=utf-8", r.reason + "\n", {{"Cache-Control", "no-store"}}, true),
       {}, true);
}

void Server::send(Connection& c, std::string bytes, std::string_view lasting, bool close_after) {
  c.out.append(bytes);
  c.lasting = lasting;
  c.lasting_at = 0;
  c.close_after = close_after;
  c.phase = Connection::Phase::Answering;
  c.since = Clock::now();
  c.waited = {};
  c.deadline = c.since + limits_.write_idle;
  flush(c);
}

void Server::flush(Connection& c) {
  using Phase = Connection::Phase;
  // A share a turn: hundreds of large answers at once must not hold up a small one for the page.
  std::size_t budget = kSendPerTurn;
  while (c.unsent() > 0 && budget > 0) {
    iovec parts[2];
    int count = 0;
    std::size_t room = budget;
    auto part = [&](const char* from, std::size_t size) {
      const std::size_t take = std::min(size, room);
      if (take == 0) return;
      parts[count++] = {const_cast<char*>(from), take};
      room -= take;
    };
    part(c.out.data() + c.out_at, c.out.size() - c.out_at);
    part(c.lasting.data() + c.lasting_at, c.lasting.size() - c.lasting_at);
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      return close(c);
    }
    auto sent = static_cast<std::size_t>(n);
    budget -= sent;  // never more than was offered
    const std::size_t own = std::min(sent, c.out.size() - c.out_at);
    c.out_at += own;
    c.lasting_at += sent - own;
    if (c.phase == Phase::Answering || c.phase == Phase::Streaming) c.deadline = Clock::now() + limits_.write_idle;
  }
  if (c.unsent() == 0) {
    c.out.clear();
    c.out_at = 0;
    c.lasting = {};
    c.lasting_at = 0;
    if (c.phase == Phase::Answering) {
      if (c.close_after || c.eof) {
        ::shutdown(c.fd, SHUT_WR);
        if (c.eof) return close(c);
        c.phase = Phase::Draining;
        c.since = Clock::now();
        c.deadline = c.since + kDrainTime;
      } else {
        c.phase = Phase::Head;
        c.begun = false;
        c.since = Clock::now();
        c.deadline = c.since + limits_.head_time;
        if (!c.in.empty()) {
          // The next request came along with the last: it began now.
          c.begun = true;
          c.request_end = c.since + limits_.request_time;
          advance(c);
          if (c.closed) return;
        }
      }
    }
  }
  watch(c);
}

void Server::pump_stream(Connection& c) {
  if (c.closed || c.phase != Connection::Phase::Streaming) return;
  auto batch = c.events->next(std::chrono::milliseconds(0));
  if (!batch) {
    // The app ended the stream (it quits, or a newer stream of the page took its place).
    c.phase = Connection::Phase::Answering;
    c.close_after = true;
    return flush(c);
  }
  for (const std::string& frame : *batch) c.out.append(frame);
  if (c.unsent() > limits_.stream_backlog) return close(c);
  flush(c);
}

void Server::take_inbox() {
  std::deque<Exchange::Inbox::Item> items;
  std::unordered_set<std::uint64_t> ready;
  {
    std::lock_guard<std::mutex> hold(inbox_->mutex);
    items.swap(inbox_->items);
    ready.swap(inbox_->ready);
  }
  for (auto& item : items) {
    auto it = connections_.find(item.connection);
    if (it == connections_.end() || it->second->closed || it->second->phase != Connection::Phase::Waiting ||
        it->second->request != item.request) {
      // The connection went away first: a stream nobody will read goes back at once.
      if (item.ended) item.ended();
      continue;
    }
    Connection& c = *it->second;
    if (!item.events) {
      const bool close = item.close || !c.head.keep_alive;
      const Reply& r = item.reply;
      const std::size_t length = r.lasting.empty() ? r.body.size() : r.lasting.size();
      std::string bytes = response_head(r.status, r.content_type, length, r.headers, close);
      const bool head_only = c.head.method == "HEAD";
      if (!head_only && r.lasting.empty()) bytes.append(r.body);
      send(c, std::move(bytes), head_only ? std::string_view() : r.lasting, close);
      account(c);
      continue;
    }
    c.phase = Connection::Phase::Streaming;
    c.events = std::move(item.events);
    c.ended = std::move(item.ended);
    c.out.append(item.stream_head);
    c.ping_at = Clock::now() + limits_.stream_ping;
    c.deadline = Clock::now() + limits_.write_idle;
    std::weak_ptr<Exchange::Inbox> inbox = inbox_;
    const std::uint64_t id = c.id;
    c.events->set_notify([inbox, id] {
      if (auto box = inbox.lock()) box->mark_ready(id);
    });
    flush(c);
    account(c);
  }
  for (std::uint64_t id : ready) {
    auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    pump_stream(*it->second);
    account(*it->second);
  }
}

namespace {

bool bytes_waiting(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

void Server::check_times() {
  using Phase = Connection::Phase;
  const auto now = Clock::now();
  for (auto& [id, ptr] : connections_) {
    Connection& c = *ptr;
    if (c.closed) continue;
    switch (c.phase) {
      case Phase::Head:
        if (now < c.deadline) break;
        // A kept connection that stays idle simply ends; one that started a request too slowly is told.
        // A request that arrived since the last wait is read first: closing over it would reset the
        // connection under the client's request.
        if (c.in.empty()) {
          if (bytes_waiting(c.fd)) break;
          close(c);
        } else {
          refuse(c, {408, "the request took too long"});
        }
        break;
      case Phase::Body:
        if (now >= c.deadline) refuse(c, {408, "the request took too long"});
        break;
      case Phase::Answering:
      case Phase::Draining:
        if (now >= c.deadline) close(c);
        break;
      case Phase::Streaming:
        if (c.unsent() > 0 && now >= c.deadline) {
          close(c);
        } else if (now >= c.ping_at) {
          c.out.append(": keep-alive\n\n");
          c.ping_at = now + limits_.stream_ping;
          flush(c);
        }
        break;
      case Phase::Waiting:
        break;
    }
    account(c);
  }
}

}  // namespace korven::app::http
