#include "units/virtual_device.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "files/text_file.hpp"
#include "process/spawn.hpp"
#include "protocol/bytes.hpp"

namespace korven::app {

VirtualSim::VirtualSim(VirtualSim&& other) noexcept
    : program_(std::move(other.program_)),
      pid_(std::exchange(other.pid_, -1)),
      socket_(std::exchange(other.socket_, {})) {}

VirtualSim& VirtualSim::operator=(VirtualSim&& other) noexcept {
  if (this != &other) {
    stop();
    program_ = std::move(other.program_);
    pid_ = std::exchange(other.pid_, -1);
    socket_ = std::exchange(other.socket_, {});
  }
  return *this;
}

VirtualSim::~VirtualSim() {
  stop();
}

void VirtualSim::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (!socket_.empty()) {
    ::unlink(socket_.c_str());
    ::rmdir(socket_.parent_path().c_str());
    socket_.clear();
  }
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

// A folder of its own for the child's socket, made with mode 0700 so that no other user's process can
// reach the socket inside, whatever mode the child gives it. In the data folder when the path fits a socket
// address, else in the runtime folder or /tmp.
Result<std::filesystem::path, AppError> socket_folder(const std::optional<std::filesystem::path>& data_dir) {
  // korven-sim keeps five bytes of the address for itself.
  constexpr std::size_t kRoom = sizeof(sockaddr_un{}.sun_path) - 5 - sizeof("/.virtual-XXXXXX/sim.sock");
  std::vector<std::filesystem::path> bases;
  if (data_dir && data_dir->native().size() <= kRoom) bases.push_back(*data_dir);
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run && std::strlen(run) <= kRoom)
    bases.emplace_back(run);
  bases.emplace_back("/tmp");
  int err = 0;
  for (const auto& base : bases) {
    std::string name = (base / ".virtual-XXXXXX").string();
    if (::mkdtemp(name.data())) return std::filesystem::path(name);
    err = errno;
  }
  return Err{AppError::message("no folder for the simulator's socket: " + system_text(err))};
}

constexpr std::string_view kFolderPrefix = ".virtual-";
constexpr std::string_view kSocketName = "sim.sock";

// A name mkdtemp makes from ".virtual-XXXXXX".
bool socket_folder_name(std::string_view name) {
  if (!name.starts_with(kFolderPrefix) || name.size() != kFolderPrefix.size() + 6) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kFolderPrefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Whether connecting to the socket is refused: nobody listens on it. Anything else (a listener, a full
// queue, no permission) counts as in use.
bool refused(const std::filesystem::path& socket) {
  sockaddr_un sa{};
  if (socket.native().size() >= sizeof sa.sun_path) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, socket.c_str(), socket.native().size());
  const bool nobody = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return nobody;
}

// The folder's one entry when that is a socket named sim.sock; the folder is opened without following a link.
bool holds_only_a_socket(int folder) {
  DIR* listing = ::fdopendir(::dup(folder));
  if (!listing) return false;
  bool socket_seen = false;
  bool other = false;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (name == kSocketName && ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(st.st_mode)) {
      socket_seen = true;
    } else {
      other = true;
    }
  }
  ::closedir(listing);
  return socket_seen && !other;
}

// One connection attempt; closed at once when it succeeds.
bool accepts_connections(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, socket.c_str(), std::min(socket.native().size(), sizeof sa.sun_path - 1));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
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
  process::Child child;
  child.argv.push_back(program.string());
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.in = process::Stream::null();
  child.out = process::Stream::null();
  child.err = process::Stream::null();
  child.close_others = true;
  child.blocked = std::vector<int>{};
  child.defaults = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD};
  int error = 0;
  const pid_t pid = process::spawn(child, &error);
  if (pid < 0) return Err{error};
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

std::vector<std::string> arguments(const std::optional<std::filesystem::path>& data_dir,
                                   const std::filesystem::path& socket) {
  std::vector<std::string> args;
  if (data_dir) args.insert(args.end(), {"--flash", (*data_dir / "virtual-flash.bin").string()});
  args.insert(args.end(), {"--serve", "--unix", socket.string(), "--exit-with-parent"});
  return args;
}

std::optional<std::string> set_aside_flash(const std::filesystem::path& flash) {
  struct stat st {};
  if (::lstat(flash.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == kFlashBytes) return std::nullopt;
  const std::string reason = S_ISREG(st.st_mode)
                                 ? std::to_string(st.st_size) + " bytes, not " + std::to_string(kFlashBytes)
                                 : std::string("not a regular file");
  return files::set_aside(flash, reason);
}

void remove_dead_socket_folders(const std::filesystem::path& data_dir) {
  const int base = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (base < 0) return;
  std::vector<std::string> names;
  if (DIR* listing = ::fdopendir(::dup(base))) {
    while (const dirent* entry = ::readdir(listing))
      if (socket_folder_name(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(listing);
  }
  for (const std::string& name : names) {
    // O_NOFOLLOW: a link of that name is left alone, and so is whatever it points at.
    const int folder = ::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    // Reached through the folder already opened, so a link put in its place meanwhile is not followed.
    const std::filesystem::path socket = "/proc/self/fd/" + std::to_string(folder) + "/" + std::string(kSocketName);
    if (holds_only_a_socket(folder) && refused(socket) &&
        ::unlinkat(folder, std::string(kSocketName).c_str(), 0) == 0)
      (void)::unlinkat(base, name.c_str(), AT_REMOVEDIR);
    ::close(folder);
  }
  ::close(base);
}

Result<VirtualSim, AppError> spawn(const std::optional<std::filesystem::path>& data_dir,
                                   std::optional<std::string>& notice) {
  auto program = find_binary();
  if (!program) return Err{AppError::message(std::string(kNotInstalled))};

  if (data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*data_dir, ec);
    if (ec) return Err{AppError::message(ec.message())};
    // The simulator refuses a flash file of the wrong size and would never start.
    notice = set_aside_flash(*data_dir / "virtual-flash.bin");
  }

  auto folder = socket_folder(data_dir);
  if (!folder) return Err{std::move(folder).error()};
  const std::filesystem::path socket = *folder / kSocketName;

  auto pid = start(*program, arguments(data_dir, socket));
  if (!pid) {
    ::rmdir(folder->c_str());
    return Err{AppError::message("could not start " + program->string() + ": " + system_text(pid.error()))};
  }
  VirtualSim sim(*program, *pid, socket);

  const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  while (true) {
    if (SteadyClock::now() > deadline)
      return Err{AppError::message("the firmware simulator did not start listening")};  // drops sim: killed
    if (accepts_connections(socket)) return sim;
    int status = 0;
    if (::waitpid(*pid, &status, WNOHANG) == *pid) {
      sim.forget_reaped();
      return Err{AppError::message("the firmware simulator exited at start (" + exit_text(status) + ")")};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace virtual_device
}  // namespace korven::app
