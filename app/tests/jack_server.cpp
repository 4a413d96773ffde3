/*
 * Starts a private JACK server for a test, waits until it accepts clients, and runs JACK programs
 * against it. Each process is launched with its output going to a file and is then held by a
 * JackChild, which polls, reaps and stops it. The server's constructor reports trouble through
 * failure_ rather than by throwing, so a test checks ok() before it spawns clients. A file lock
 * makes servers in different test processes take turns.
 */
#include "jack_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "process/spawn.hpp"

namespace korven::apptest {
namespace {

using namespace std::chrono_literals;

std::atomic<int> servers{0};

pid_t start(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env,
            const std::string& output, std::string& failure) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Splits at the first equals sign, so A=b=c gives the name A and the value b=c; an entry
    // without one is dropped.
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Applied after the inherited variables, so a server setting wins over one of the same name in
  // the caller's environment.
  for (const auto& [k, v] : extra_env) env[k] = v;
  process::Child child;
  child.argv = args;
  child.search_path = true;
  child.environment.emplace();
  for (const auto& [k, v] : env) child.environment->push_back(k + "=" + v);
  child.in = process::Stream::null();
  child.out = process::Stream::file(output);
  child.err = process::Stream::fd_of(1);
  int rc = 0;
  const pid_t pid = process::spawn(child, &rc);
  if (pid < 0) {
    failure = "cannot start " + args[0] + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

}  // namespace

JackChild& JackChild::operator=(JackChild&& other) noexcept {
  if (this != &other) {
    stop();
    // The source is left with -1, so its destructor does not stop the child that has just moved
    // here.
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::move(other.output_);
  }
  return *this;
}

std::string JackChild::output() const {
  std::ifstream in(output_);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool JackChild::ended(int& status) {
  if (pid_ <= 0) return true;
  // WNOHANG returns 0 while the child still runs. Once it is reaped, pid_ is cleared because the
  // system may reuse the number, and later calls return true without touching status.
  if (waitpid(pid_, &status, WNOHANG) == 0) return false;
  pid_ = -1;
  return true;
}

int JackChild::stop(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  auto end = std::chrono::steady_clock::now() + deadline;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  pid_ = -1;
  return status;
}

JackTurn::JackTurn() {
  // Close-on-exec matters here: a child that inherited the descriptor would keep the lock held
  // after this process closed its own.
  fd_ = ::open("/tmp/korven-tests-jack.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

JackTurn::~JackTurn() {
  if (fd_ >= 0) ::close(fd_);
}

JackServer::JackServer() {
  // The process id separates concurrent test programs and the counter separates servers within
  // one, as in korven-test-4210-0 and then korven-test-4210-1.
  name_ = "korven-test-" + std::to_string(getpid()) + "-" + std::to_string(servers++);
  std::string failure;
  pid_t pid = start({"jackd", "-S", "-n", name_, "-r", "-d", "dummy"}, env(), dir_ / "jackd.txt", failure);
  if (pid < 0) {
    failure_ = failure + " (the MIDI tests need jackd2)";
    return;
  }
  server_ = JackChild(pid, dir_ / "jackd.txt");

  JackChild wait(start({"jack_wait", "-w", "-t", "10", "-s", name_}, env(), dir_ / "jack_wait.txt", failure),
                 dir_ / "jack_wait.txt");
  if (!wait.running()) {
    failure_ = failure;
    return;
  }
  int status = 0;
  // Longer than the 10 s given to jack_wait, so its own timeout normally comes first and its
  // output explains the failure.
  auto end = std::chrono::steady_clock::now() + 15s;
  while (!wait.ended(status)) {
    int server_status = 0;
    if (server_.ended(server_status)) {
      failure_ = "jackd ended while starting: " + server_.output();
      return;
    }
    if (std::chrono::steady_clock::now() > end) {
      failure_ = "jack_wait did not return within 15 s; jackd said: " + server_.output();
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      wait.output().find("server is available") == std::string::npos)
    failure_ = "the JACK server did not come up: " + wait.output() + "\njackd said: " + server_.output();
}

std::map<std::string, std::string> JackServer::env() const {
  return {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_START_SERVER", "1"}};
}

JackChild JackServer::spawn(const std::vector<std::string>& args) {
  std::string output = dir_ / ("child-" + std::to_string(spawned_++) + ".txt");
  std::string failure;
  pid_t pid = start(args, env(), output, failure);
  return JackChild(pid, output);
}

int JackServer::run(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
  JackChild child = spawn(args);
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!child.ended(status)) {
    // Returning drops the child, whose destructor stops it, so the call can outlast the deadline
    // while the program shuts down.
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(5ms);
  }
  // A program ended by a signal has no exit code and gives -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace korven::apptest
