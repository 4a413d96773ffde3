/*
 * Answers dialogs without a user: NoDialogs fails at once, while ScriptedDialogs gives each
 * request the oldest queued answer, which another thread may still push while ask waits.
 */
#include "files/dialogs.hpp"

namespace korven::app::files {

DialogAnswer NoDialogs::ask(const DialogRequest&) {
  return DialogAnswer::failed("No file dialog can be shown: Tobrin has no display here.");
}

DialogAnswer ScriptedDialogs::ask(const DialogRequest& request) {
  std::unique_lock<std::mutex> hold(mutex_);
  // Recorded before the wait, so asked also shows requests that are still waiting or that failed.
  asked_.push_back(request);
  if (!pushed_.wait_for(hold, wait_, [this] { return !answers_.empty(); }))
    return DialogAnswer::failed("No scripted dialog answer came.");
  DialogAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void ScriptedDialogs::push(DialogAnswer answer) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    answers_.push_back(std::move(answer));
  }
  pushed_.notify_all();
}

std::vector<DialogRequest> ScriptedDialogs::asked() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return asked_;
}

}  // namespace korven::app::files
