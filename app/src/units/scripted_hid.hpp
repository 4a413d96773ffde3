#pragma once
// The HID layer of --test-hooks: tests plug and unplug fake units on it. Each fake unit answers through a
// built-in simulated unit with its serial and records every report it receives. An interface can also be
// made to refuse opening with a given text (e.g. "resource busy", another program holding it).
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/hid_backend.hpp"
#include "protocol/frame.hpp"

namespace korven::app {

class ScriptedHid : public HidBackend {
 public:
  struct Unit {
    std::string path;
    std::string serial;
    std::string product = "KORVEN";
    std::optional<std::string> open_error;  // opening fails with this text while set
    std::optional<std::string> record_to;   // also append each received report to this file, in hex
  };

  // A unit at that path replaces whatever was there before (handles to the old one fail from now on).
  void plug(Unit unit);
  // Handles to it fail from now on; false when nothing was plugged there.
  bool unplug(const std::string& path);
  // The reports the unit at `path` received, in order (those of an unplugged one stay until replaced).
  std::vector<Frame> received(const std::string& path) const;
  // How often opening `path` was attempted, failures included.
  std::size_t opens(const std::string& path) const;

  Result<std::vector<HidInfo>, std::string> enumerate() override;
  Result<std::unique_ptr<HidHandle>, std::string> open(const std::string& path) override;

  struct Fake;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> order_;  // bus order: plugging order
  std::map<std::string, std::shared_ptr<Fake>> units_;
  std::map<std::string, std::size_t> opens_;
};

}  // namespace korven::app
