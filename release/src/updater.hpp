#pragma once
// Finds, fetches and checks the app's next release. The update list is a JSON document of ours:
//   {"version": "1.2.4",
//    "platforms": {"linux-x86_64": {"url": "https://…/KORVEN-Tobrin-1.2.4-x86_64.tar.gz",
//                                   "signature": "<the .minisig text, or its Base64>"}}}
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace korven::release {

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;
  std::string current_version;
  std::string platform;  // the key of this build's entry under "platforms"
  bool allow_loopback_http = false;
  std::uint64_t size_cap = std::uint64_t{256} << 20;
  std::string ca_file;
};

struct Offer {
  std::string version;
  std::string url;
  std::string signature;
  bool operator==(const Offer&) const = default;
};

// "linux-x86_64", "linux-aarch64", ...: the entry this build installs.
std::string this_platform();

class Updater {
 public:
  using OnPiece = std::function<void(std::uint64_t piece, std::optional<std::uint64_t> total)>;

  // Fails with a text of its own when the endpoint cannot be used at all.
  static Result<Updater, std::string> create(UpdaterSettings settings);

  // No offer when the list's version is not above the running app's or has no entry for this platform.
  Result<std::optional<Offer>, std::string> check() const;

  // The whole file, once it matches the offer's signature.
  Result<std::string, std::string> download(const Offer& offer, const OnPiece& on_piece) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  explicit Updater(UpdaterSettings s) : settings_(std::move(s)) {}
  UpdaterSettings settings_;
};

}  // namespace korven::release
