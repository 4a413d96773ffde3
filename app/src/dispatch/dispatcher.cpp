#include "dispatch/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "util/str_cat.hpp"

namespace korven::app {

AppError not_built(std::string_view command) {
  return AppError::message(str_cat({"`", command, "` is not built yet"}));
}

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

void run_command(const CommandSpec& spec, CommandCall& call, const CommandContext& cx) {
  answer_guarded(spec.name, call, [&] { spec.run(spec, call, cx); });
}

bool Dispatcher::dispatch_command(CommandCall&& call) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  run(*spec, std::move(call));
  return true;
}

void Dispatcher::run(const CommandSpec& spec, CommandCall call) {
  if (spec.mode == Mode::Sync) {
    run_command(spec, call, CommandContext{&state_, app_});
    return;
  }
  // The task looks the state up only when it runs, and keeps its worker until it has answered.
  pool().post([this, &spec, call = std::move(call)]() mutable {
    run_command(spec, call, CommandContext{&state_, app_});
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
    // Long unit operations and open dialogs each hold a worker; keep a few more than the cores.
    std::size_t workers = std::max<std::size_t>(4, std::thread::hardware_concurrency());
    pool_ = std::make_unique<WorkerPool>(workers);
  });
  return *pool_;
}

}  // namespace korven::app
