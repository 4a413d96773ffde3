#include "units/virtual_device.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "protocol/bytes.hpp"

extern char** environ;

namespace korven::app {

VirtualSim::VirtualSim(VirtualSim&& other) noexcept
    : program_(std::move(other.program_)), pid_(std::exchange(other.pid_, -1)), port_(other.port_) {}

VirtualSim& VirtualSim::operator=(VirtualSim&& other) noexcept {
  if (this != &other) {
    stop();
    program_ = std::move(other.program_);
    pid_ = std::exchange(other.pid_, -1);
    port_ = other.port_;
  }
  return *this;
}

VirtualSim::~VirtualSim() {
  stop();
}

void VirtualSim::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

namespace virtual_device {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::filesystem::path> own_folder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

std::string system_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// A port the system hands out now; another process may still take it before the child binds it.
Result<std::uint16_t, AppError> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err{AppError::message(system_text(errno))};
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return Err{AppError::message(system_text(err))};
  }
  ::close(fd);
  return static_cast<std::uint16_t>(ntohs(sa.sin_port));
}

// One TCP connection attempt with its own time-out; closed at once when it succeeds.
bool accepts_connections(std::uint16_t port, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::strsignal(sig);
    return "killed by signal " + std::to_string(sig) +
           (name ? std::string(" (") + name + ")" : std::string());
  }
  return "status " + std::to_string(status);
}

// Started from an argument vector, never a shell. Standard streams go to the null device and no other
// descriptor of the app (its listening socket, unit connections) reaches the child; the signals the app
// blocks or ignores are restored for it.
Result<pid_t, int> start(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Err{rc};
  return pid;
}

}  // namespace

std::optional<std::filesystem::path> find_binary() {
  if (const char* named = std::getenv("KORVEN_SIM")) {
    const std::string_view text(named);
    if (!utf8_error(as_bytes(text)) && !text.empty() && regular_file(text))
      return std::filesystem::path(text);
  }
  if (auto folder = own_folder()) {
    std::filesystem::path beside = *folder / "korven-sim";
    if (regular_file(beside)) return beside;
  }
  return std::nullopt;
}

std::vector<std::string> arguments(const std::optional<std::filesystem::path>& data_dir, std::uint16_t port) {
  std::vector<std::string> args;
  if (data_dir) args.insert(args.end(), {"--flash", (*data_dir / "virtual-flash.bin").string()});
  args.insert(args.end(),
              {"--serve", "--host", "127.0.0.1", "--port", std::to_string(port), "--exit-with-parent"});
  return args;
}

Result<VirtualSim, AppError> spawn(const std::optional<std::filesystem::path>& data_dir) {
  auto program = find_binary();
  if (!program) return Err{AppError::message(std::string(kNotInstalled))};

  auto port = free_loopback_port();
  if (!port) return Err{std::move(port).error()};

  if (data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*data_dir, ec);
    if (ec) return Err{AppError::message(ec.message())};
  }

  auto pid = start(*program, arguments(data_dir, *port));
  if (!pid)
    return Err{AppError::message("could not start " + program->string() + ": " + system_text(pid.error()))};
  VirtualSim sim(*program, *pid, *port);

  const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  while (true) {
    if (SteadyClock::now() > deadline)
      return Err{AppError::message("the firmware simulator did not start listening")};  // drops sim: killed
    if (accepts_connections(*port, std::chrono::milliseconds(100))) return sim;
    int status = 0;
    if (::waitpid(*pid, &status, WNOHANG) == *pid) {
      sim.forget_reaped();
      return Err{AppError::message("the firmware simulator exited at start (" + exit_text(status) + ")")};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace virtual_device
}  // namespace korven::app
