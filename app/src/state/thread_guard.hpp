#pragma once
// The body of a long-running thread (pump, USB watch, firmware update): an exception, a poisoned state lock
// among them, ends the thread with one line on standard error instead of ending the app.
#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>

namespace korven::app {

template <typename F>
void run_guarded(std::string_view thread_name, F&& body) {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%.*s: internal error: %s\n", static_cast<int>(thread_name.size()),
                 thread_name.data(), e.what());
  } catch (...) {
    std::fprintf(stderr, "%.*s: internal error\n", static_cast<int>(thread_name.size()), thread_name.data());
  }
}

}  // namespace korven::app
