#pragma once
// The firmware simulator program running as the app's child. Dropping it kills the child, reaps it and
// removes the private folder of its socket.
#include <sys/types.h>

#include <filesystem>

namespace korven::app {

class VirtualSim {
 public:
  VirtualSim(std::filesystem::path program, pid_t pid, std::filesystem::path socket)
      : program_(std::move(program)), pid_(pid), socket_(std::move(socket)) {}
  VirtualSim(VirtualSim&& other) noexcept;
  VirtualSim& operator=(VirtualSim&& other) noexcept;
  VirtualSim(const VirtualSim&) = delete;
  VirtualSim& operator=(const VirtualSim&) = delete;
  ~VirtualSim();

  const std::filesystem::path& program() const { return program_; }
  pid_t pid() const { return pid_; }
  // The Unix socket it serves on, in a folder only this user can enter.
  const std::filesystem::path& socket() const { return socket_; }
  // The child was reaped already: its number may belong to another process now, so it must not be killed.
  void forget_reaped() { pid_ = -1; }

 private:
  void stop();

  std::filesystem::path program_;
  pid_t pid_ = -1;
  std::filesystem::path socket_;
};

}  // namespace korven::app
