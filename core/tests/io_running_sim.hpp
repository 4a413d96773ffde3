#pragma once
// korven-sim as a child process for tests that talk to the real program over its socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "link/socket_device.hpp"

namespace korven {

inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// korven-sim serving on a free loopback port, with its flash in a fresh file; stopped when dropped.
class RunningSim {
 public:
  // With files, the program writes its log ("log.txt") and its OLED images into its folder.
  explicit RunningSim(bool with_files = false) : port_(free_port()) {
    char dir_template[] = "/tmp/korven-sim-test-XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    flash_ = dir_ + "/virtual-flash.bin";
    const std::string port = std::to_string(port_);
    const std::string log = dir_ + "/log.txt";
    pid_ = ::fork();
    if (pid_ == 0) {
      if (with_files)
        ::execl(KORVEN_SIM_PATH, KORVEN_SIM_PATH, "--flash", flash_.c_str(), "--serve", "--host", "127.0.0.1",
                "--port", port.c_str(), "--exit-with-parent", "--oled-out", dir_.c_str(), "--log", log.c_str(),
                static_cast<char*>(nullptr));
      else
        ::execl(KORVEN_SIM_PATH, KORVEN_SIM_PATH, "--flash", flash_.c_str(), "--serve", "--host", "127.0.0.1",
                "--port", port.c_str(), "--exit-with-parent", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~RunningSim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& dir() const { return dir_; }

  // Connects once the program listens, waiting up to 5 s as the app does.
  std::unique_ptr<SocketDevice> connect() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      auto dev = SocketDevice::connect(SocketAddress::tcp("127.0.0.1", port_));
      if (dev) return std::move(dev).value();
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << dev.error().display();
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::uint16_t port_;
  std::string dir_;
  std::string flash_;
  pid_t pid_ = -1;
};

}  // namespace korven
