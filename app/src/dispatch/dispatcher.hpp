#pragma once
// The one door through which the page reaches the app: finds the command by name and runs it on the calling
// thread (synchronous) or as a task on the worker pool (asynchronous).
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "dispatch/command_call.hpp"
#include "dispatch/command_entry.hpp"
#include "dispatch/worker_pool.hpp"
#include "state/app_state.hpp"

namespace korven::app {

// The 99 commands, grouped by family as the folders are.
std::span<const CommandEntry> command_table();
// A binary search over the names in byte order; null for an unknown name.
const CommandEntry* find_command(std::string_view name);

// Runs a command entry on this thread; an exception (a poisoned state lock among them) rejects the call with
// a plain-text internal error instead of reaching the caller.
void run_command(const CommandEntry& entry, CommandCall& call, const CommandContext& cx);
void answer_guarded(std::string_view command, CommandCall& call, const std::function<void()>& work);

class Dispatcher {
 public:
  Dispatcher(AppState state, AppHandle* app) : state_(std::move(state)), app_(app) {}

  // On the thread that delivers the page's calls (the main thread). True when the name is known: the call has
  // been taken, and answered or handed to a task that will answer it. False for any other name: the call is
  // left with the caller, unanswered, for the framework's not-found answer.
  bool dispatch_command(CommandCall&& call);

  // Runs a registered entry as its mode says.
  void run(const CommandEntry& entry, CommandCall call);
  // Runs `work` (which answers the call) on this thread or as a task on the worker pool, as a command of
  // that mode runs; plug-in commands go this way.
  using Work = std::function<void(CommandCall& call, const CommandContext& cx)>;
  void run(Mode mode, CommandCall call, Work work);

  const AppState& state() const { return state_; }

 private:
  WorkerPool& pool();
  // One worker: the unit commands, in the order they came.
  WorkerPool& unit_pool();

  AppState state_;
  AppHandle* app_;
  std::once_flag pool_once_;
  std::unique_ptr<WorkerPool> pool_;
  std::once_flag unit_pool_once_;
  std::unique_ptr<WorkerPool> unit_pool_;
};

// Text of the framework's answer to an unknown command.
std::string command_not_found_text(std::string_view name);

}  // namespace korven::app
