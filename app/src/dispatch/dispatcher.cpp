#include "dispatch/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "util/str_cat.hpp"

namespace korven::app {

std::string command_not_found_text(std::string_view name) {
  return str_cat({"Command ", name, " not found"});
}

void answer_guarded(std::string_view command, CommandCall& call, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    call.answer.reject_text(str_cat({"internal error in command `", command, "`: ", e.what()}));
  } catch (...) {
    call.answer.reject_text(str_cat({"internal error in command `", command, "`"}));
  }
}

void run_command(const CommandEntry& entry, CommandCall& call, const CommandContext& cx) {
  answer_guarded(entry.name, call, [&] { entry.run(entry, call, cx); });
}

bool Dispatcher::dispatch_command(CommandCall&& call) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  run(*entry, std::move(call));
  return true;
}

void Dispatcher::run(const CommandEntry& entry, CommandCall call) {
  if (entry.mode == Mode::Sync) {
    run_command(entry, call, CommandContext{&state_, app_});
    return;
  }
  // The task looks the state up only when it runs, and keeps its worker until it has answered. Unit
  // operations run one at a time anyway (the unit-operation lock); they wait in their own queue.
  WorkerPool& workers = entry.unit ? unit_pool() : pool();
  workers.post([this, &entry, call = std::move(call)]() mutable {
    run_command(entry, call, CommandContext{&state_, app_});
  });
}

void Dispatcher::run(Mode mode, CommandCall call, Work work) {
  if (mode == Mode::Sync) {
    answer_guarded(call.name, call, [&] { work(call, CommandContext{&state_, app_}); });
    return;
  }
  pool().post([this, call = std::move(call), work = std::move(work)]() mutable {
    answer_guarded(call.name, call, [&] { work(call, CommandContext{&state_, app_}); });
  });
}

WorkerPool& Dispatcher::pool() {
  std::call_once(pool_once_, [this] {
    // Open dialogs each hold a worker (unit operations have their own); keep a few more than the cores.
    std::size_t workers = std::max<std::size_t>(4, std::thread::hardware_concurrency());
    pool_ = std::make_unique<WorkerPool>(workers);
  });
  return *pool_;
}

WorkerPool& Dispatcher::unit_pool() {
  std::call_once(unit_pool_once_, [this] { unit_pool_ = std::make_unique<WorkerPool>(1); });
  return *unit_pool_;
}

}  // namespace korven::app
