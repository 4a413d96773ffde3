#pragma once
// The HID layer of --test-hooks: tests plug and unplug fake units on it. Each fake unit answers through a
// built-in simulated unit with its serial and records every report it receives. An interface can also be
// made to refuse opening with a given text (e.g. "resource busy", another program holding it).
//
// A stand-in unit behaves like a unit on USB for the firmware update: it answers at the pace of a
// full-speed link, keeps its simulated unit (and so its firmware version) for the whole run, leaves the
// bus for about a second when it restarts, and a restart into its boot ROM mounts the boot drive under the
// drive root, where a whole UF2 image copied onto it is taken as a new firmware.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/clock.hpp"
#include "link/hid_backend.hpp"
#include "protocol/frame.hpp"

namespace korven::app {

inline constexpr std::uint64_t kStandInAbsentUs = 1'000'000;  // off the bus after a restart
inline constexpr std::uint64_t kDriveMountUs = 1'000'000;     // the boot drive mounts after its restart
inline constexpr std::uint64_t kDriveFlashUs = 2'000'000;     // a whole image on the drive until taken; outlasts page polls

class ScriptedHid : public HidBackend {
 public:
  struct Unit {
    std::string path;
    std::string serial;
    std::string product = "KORVEN";
    std::optional<std::string> open_error{};  // opening fails with this text while set
    std::optional<std::string> record_to{};   // also append each received report to this file, in hex
    bool stand_in = false;
    std::uint32_t flags_off = 0;  // capability bits the unit does not claim (64: no firmware over HID)
  };

  // Stand-ins mount their boot drive at `drive_root`/Volumes/RPI-RP2; without a root they stay in the boot
  // ROM once there. The clock times their absences. Without `drive_thread` the caller runs every pass.
  explicit ScriptedHid(std::shared_ptr<Clock> clock = nullptr, std::filesystem::path drive_root = {},
                       bool drive_thread = true);
  ~ScriptedHid() override;

  // A unit at that path replaces whatever was there before (handles to the old one fail from now on).
  void plug(Unit unit);
  // Handles to it fail from now on; false when nothing was plugged there.
  bool unplug(const std::string& path);
  // The reports the unit at `path` received, in order (those of an unplugged one stay until replaced).
  std::vector<Frame> received(const std::string& path) const;
  // How often opening `path` was attempted, failures included.
  std::size_t opens(const std::string& path) const;

  // One look of the stand-ins' boot ROMs at the drive: mount it when due, take a whole image off it. The
  // drive thread runs this every few milliseconds while there is a drive root.
  void boot_rom_pass();

  Result<std::vector<HidInfo>, std::string> enumerate() override;
  Result<std::unique_ptr<HidHandle>, std::string> open(const std::string& path) override;

  struct Fake;

 private:
  std::shared_ptr<Clock> clock_;
  std::filesystem::path drive_root_;
  mutable std::mutex mutex_;
  std::vector<std::string> order_;  // bus order: plugging order
  std::map<std::string, std::shared_ptr<Fake>> units_;
  std::map<std::string, std::size_t> opens_;
  std::jthread drive_thread_;  // last: it stops before the units go
};

}  // namespace korven::app
