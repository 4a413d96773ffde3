/*
 * Passes the page's commands to `release_` and settles each call from the answer it gives back,
 * then readies the process for a restart into an installed update. The constructor turns the
 * options into settings that carry `before_restart` as a hook. That hook hands the panels back,
 * then scans /proc for the app's own children that carry the parent-bound flag and ends them.
 * `restart_if_updated` belongs after the main loop, since it depends on what was installed during
 * the run and on the `quit_confirmed` flag in the shared state.
 */
#include "shell/release_plugin.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dispatch/args.hpp"
#include "install.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/app_settings.hpp"
#include "shell/release_panels.hpp"

#ifndef KORVEN_UPDATE_ENDPOINT
#define KORVEN_UPDATE_ENDPOINT ""
#endif

namespace korven::app {
namespace {

namespace fs = std::filesystem;

// A process can vanish between the directory scan and this read; the stream then fails to open and
// the result is an empty string, which both callers take as "no match".
std::string read_proc(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The parent's pid from /proc/<pid>/stat; the command name before it may hold blanks and parentheses.
std::optional<pid_t> parent_of(pid_t pid) {
  std::string stat = read_proc(fs::path("/proc") / std::to_string(pid) / "stat");
  // Searches from the end because the name itself may contain ')'. In "42 (a b) S 7" the last one
  // is at index 7, so the parent's pid starts at index 11, which is `close + 4`.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  std::string_view rest = std::string_view(stat).substr(close + 4);  // past ") S "
  pid_t parent = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  if (ec != std::errc()) return std::nullopt;
  return parent;
}

// /proc separates the arguments with NUL bytes. Each one is compared whole, so a longer argument
// that merely begins with the flag doesn't count.
bool bound_to_parent(pid_t pid) {
  std::string cmdline = read_proc(fs::path("/proc") / std::to_string(pid) / "cmdline");
  std::string_view rest = cmdline;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    if (rest.substr(0, end) == "--exit-with-parent") return true;
    // The last argument may lack its NUL; it has been compared by now, and stepping past `npos`
    // would be wrong.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// True once the child is gone (reaped here, or by whoever else waits for it).
bool gone(pid_t pid) {
  int status = 0;
  // WNOHANG keeps this a poll: 0 means the child still runs, and its own pid means it was reaped
  // by this very call. ECHILD means there is nothing left to wait for, because another waiter got
  // there first.
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid) return true;
  return r < 0 && (errno == ECHILD || kill(pid, 0) != 0);
}

// The argument under `key` when it is a text.
std::optional<std::string> text_member(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string_view update_endpoint() {
  return KORVEN_UPDATE_ENDPOINT;
}

std::optional<std::string> executable_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path().string();
}

std::size_t end_parent_bound_children(std::chrono::milliseconds grace) {
  const pid_t self = getpid();
  // Pids are collected before any signal goes out, so the scan isn't disturbed by children that
  // disappear halfway through.
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number: "1234" passes, while "self" and "12ab" are skipped.
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    if (parent_of(pid) == self && bound_to_parent(pid)) children.push_back(pid);
  }
  // All children are signalled before the first wait, so they shut down side by side and share one
  // deadline. With a grace of 2 s, three slow children take about 2 s together, not 6.
  for (pid_t pid : children) kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (pid_t pid : children) {
    while (!gone(pid)) {
      if (std::chrono::steady_clock::now() > deadline) {
        // SIGTERM may be blocked in a child that inherited the app's signal mask.
        kill(pid, SIGKILL);
        // SIGKILL can't be blocked, so this wait may block without a limit; it also reaps the
        // child, leaving no zombie behind.
        waitpid(pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Counts every child that was signalled, whether it ended by itself or had to be killed.
  return children.size();
}

void before_restart(const AppState& state) {
  release_panels(state);
  end_parent_bound_children();
}

namespace {

release::ReleaseSettings release_settings(const AppState& state, const ReleaseOptions& options) {
  release::ReleaseSettings s;
  s.key = options.key;
  s.endpoint = options.endpoint;
  s.current_version = std::string(settings::kVersion);
  s.allow_loopback_http = options.test_hooks;
  s.install_folder = options.install_folder;
  s.arguments = options.arguments;
  // The state is captured by value because the hook is kept beyond the constructor call that lent
  // the reference.
  s.before_restart = [state] { before_restart(state); };
  return s;
}

}  // namespace

// `release_settings` copies out of the options and moves nothing, so the body can still read the
// key and the folder.
ReleaseAppPlugin::ReleaseAppPlugin(const AppState& state, ReleaseOptions options)
    : release_(release_settings(state, options)) {
  // An install killed while it unpacked left its staging folder beside the installed one.
  if (options.key && !options.install_folder.empty()) release::remove_staging_leftovers(options.install_folder);
}

std::optional<Mode> ReleaseAppPlugin::mode(std::string_view command) const {
  if (command == "state" || command == "firmware_trusted" || command == "restart") return Mode::Sync;
  if (command == "update_install") return Mode::Async;
  return std::nullopt;
}

void ReleaseAppPlugin::handle(std::string_view command, CommandCall& call, const CommandContext& cx) {
  // Static, so that `args` can refer to it for a call whose payload isn't JSON; such a call is
  // handled as one with no arguments.
  static const nlohmann::json kNoArguments = nlohmann::json::object();
  const auto* given = std::get_if<nlohmann::json>(&call.payload);
  const nlohmann::json& args = given ? *given : kNoArguments;

  // Stays empty unless a worker command brings a usable `onProgress` channel.
  release::Channel progress;
  if (release::ReleasePlugin::on_worker(command) && args.is_object()) {
    if (auto it = args.find("onProgress"); it != args.end()) {
      auto channel = ArgDecoder<Channel>::read(*it, cx);
      if (channel) {
        // The callback owns its copy of the channel, so it doesn't rely on the local decode
        // result.
        progress = [channel = channel.value()](const std::string& message) { channel.send(message); };
      } else if (text_member(args, "version")) {
        // A bad version is the plug-in's to refuse first, as the arguments come in that order.
        call.answer.reject_text(invalid_args_text("onProgress", command, channel.error()));
        return;
      }
    }
  }

  // Each kind of answer settles the call once. The text is moved out only for Json, where it is
  // the result itself.
  release::PluginAnswer answer = release_.handle(command, args, progress);
  switch (answer.kind) {
    case release::PluginAnswer::Kind::Json:
      call.answer.resolve(std::move(answer.text));
      break;
    case release::PluginAnswer::Kind::Refused:
      call.answer.reject_text(answer.text);
      break;
    case release::PluginAnswer::Kind::NotHandled:
      call.answer.reject_text(command_not_found_text(call.name));
      break;
  }
}

std::optional<std::string> ReleaseAppPlugin::restart_if_updated(const AppState& state) {
  // Without an install in this run there is nothing new to start, and the state lock isn't even
  // taken.
  if (!release_.installed_this_run()) return std::nullopt;
  // Only the page's confirmed quit restarts; a signal or a refused start ends the app as usual.
  if (!state.inner->lock_ignoring_poison()->quit_confirmed) return std::nullopt;
  return release_.restart();
}

}  // namespace korven::app
