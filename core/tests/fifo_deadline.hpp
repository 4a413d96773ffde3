#pragma once
// For tests of reads and writes that must not wait on a FIFO: a call on a FIFO runs on a thread of its own
// with a deadline, so that one that waits fails the test instead of hanging it. It is then let go by opening
// the FIFO from both ends, held open until the call has ended. A call on anything else runs as it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace korven::fifo_test {

template <typename Call>
auto within_deadline(Call call, const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return call();
  auto pending = std::async(std::launch::async, call);
  if (pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return pending.get();
  ADD_FAILURE() << "the call waited on the FIFO";
  const int both = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  auto answer = pending.get();
  if (both >= 0) ::close(both);
  return answer;
}

}  // namespace korven::fifo_test
