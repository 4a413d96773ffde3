#include "shell/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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
// After a closing answer what the client still sends is read and dropped for a moment (a client may send
// its whole body before it reads), so that closing does not reset the connection before it read the answer.
constexpr auto kDrainTime = std::chrono::milliseconds(2000);
constexpr std::size_t kDrainBytes = 64 * 1024 * 1024;
constexpr auto kTimerTick = std::chrono::milliseconds(100);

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
  std::string out;
  std::size_t out_at = 0;
  Clock::time_point deadline;
  std::size_t drained = 0;
  Head head;
  std::optional<BodyReader> body;
  bool close_after = false;
  std::uint64_t request = 0;
  std::shared_ptr<EventStream> events;
  std::function<void()> ended;
  Clock::time_point ping_at;

  std::size_t unsent() const { return out.size() - out_at; }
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
  if (::listen(listen_fd_, 511) != 0) return fail("cannot listen on");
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
  epoll_event events[64];
  auto next_tick = Clock::now() + kTimerTick;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(inbox_->mutex);
      if (inbox_->stopping) break;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now());
    int n = ::epoll_wait(epoll_fd_, events, 64, static_cast<int>(std::max<std::int64_t>(0, wait.count()) + 1));
    for (int i = 0; i < n; ++i) {
      const std::uint64_t key = events[i].data.u64;
      if (key == kListenKey) {
        accept_all();
      } else if (key == kWakeKey) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto r = ::read(inbox_->wake_fd, &count, sizeof count);
        take_inbox();
      } else {
        on_ready(key, events[i].events);
      }
    }
    if (Clock::now() >= next_tick) {
      check_times();
      next_tick = Clock::now() + kTimerTick;
    }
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
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: the oldest waiting head goes, and the listener is tried again next turn.
      if (errno == EMFILE || errno == ENFILE) make_room();
      return;
    }
    if (connection_count_ >= limits_.connections && !make_room()) {
      ::close(fd);
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = next_id_++;
    c->deadline = Clock::now() + limits_.head_time;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = c->id;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    c->watched = ev.events;
    ++connection_count_;
    connections_.emplace(c->id, std::move(c));
  }
}

bool Server::make_room() {
  Connection* oldest = nullptr;
  for (auto& [id, c] : connections_)
    if (!c->closed && c->phase == Connection::Phase::Head && (!oldest || c->id < oldest->id)) oldest = c.get();
  if (!oldest) return false;
  close(*oldest);
  return true;
}

void Server::close(Connection& c) {
  if (c.closed) return;
  c.closed = true;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  --connection_count_;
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
      c.in.append(buf, static_cast<std::size_t>(n));
      if (c.phase == Phase::Body && n > 0) c.deadline = Clock::now() + limits_.body_idle;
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
    c.deadline = Clock::now() + limits_.body_idle;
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
       true);
}

void Server::send(Connection& c, std::string bytes, bool close_after) {
  c.out.append(bytes);
  c.close_after = close_after;
  c.phase = Connection::Phase::Answering;
  c.deadline = Clock::now() + limits_.write_idle;
  flush(c);
}

void Server::flush(Connection& c) {
  using Phase = Connection::Phase;
  while (c.unsent() > 0) {
    ssize_t n = ::send(c.fd, c.out.data() + c.out_at, c.unsent(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      return close(c);
    }
    c.out_at += static_cast<std::size_t>(n);
    if (c.phase == Phase::Answering || c.phase == Phase::Streaming) c.deadline = Clock::now() + limits_.write_idle;
  }
  if (c.unsent() == 0) {
    c.out.clear();
    c.out_at = 0;
    if (c.phase == Phase::Answering) {
      if (c.close_after || c.eof) {
        ::shutdown(c.fd, SHUT_WR);
        if (c.eof) return close(c);
        c.phase = Phase::Draining;
        c.deadline = Clock::now() + kDrainTime;
      } else {
        c.phase = Phase::Head;
        c.deadline = Clock::now() + limits_.head_time;
        if (!c.in.empty()) {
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
      std::string bytes = response_head(r.status, r.content_type, r.body.size(), r.headers, close);
      if (c.head.method != "HEAD") bytes.append(r.body);
      send(c, std::move(bytes), close);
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
  }
  for (std::uint64_t id : ready) {
    auto it = connections_.find(id);
    if (it != connections_.end()) pump_stream(*it->second);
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
  }
}

}  // namespace korven::app::http
