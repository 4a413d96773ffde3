#pragma once
// The tests' file dialogs; the interface is in state/file_dialogs.hpp.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "state/file_dialogs.hpp"

namespace korven::app::files {

// The tests' dialogs: answers queued ahead, every request kept for reading back. A request with no answer
// queued waits up to `wait` for one, then fails.
class ScriptedDialogs final : public FileDialogs {
 public:
  explicit ScriptedDialogs(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) : wait_(wait) {}
  DialogAnswer ask(const DialogRequest& request) override;
  void push(DialogAnswer answer);
  std::vector<DialogRequest> asked() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable pushed_;
  std::deque<DialogAnswer> answers_;
  std::vector<DialogRequest> asked_;
  std::chrono::milliseconds wait_;
};

}  // namespace korven::app::files
