#pragma once
// The firmware simulator program running as the app's child. Dropping it kills the child and reaps it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace korven::app {

class VirtualSim {
 public:
  VirtualSim(std::filesystem::path program, pid_t pid, std::uint16_t port)
      : program_(std::move(program)), pid_(pid), port_(port) {}
  VirtualSim(VirtualSim&& other) noexcept;
  VirtualSim& operator=(VirtualSim&& other) noexcept;
  VirtualSim(const VirtualSim&) = delete;
  VirtualSim& operator=(const VirtualSim&) = delete;
  ~VirtualSim();

  const std::filesystem::path& program() const { return program_; }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  // The child was reaped already: its number may belong to another process now, so it must not be killed.
  void forget_reaped() { pid_ = -1; }

 private:
  void stop();

  std::filesystem::path program_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace korven::app
