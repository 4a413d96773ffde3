/*
 * Carries an update's progress and its outcome in one copyable value, followed by the table that
 * gives each member its encoded key. Members that may have no value are std::optional.
 */
#pragma once
// The running or last firmware update. One at a time; while it runs the USB watch stands still.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "encoding/describe.hpp"
#include "state/firmware_method.hpp"

namespace korven::app {

struct FirmwareJob {
  bool running = false;
  bool done = false;
  // Also false in a fresh job, so false alone does not prove a failure.
  bool ok = false;
  std::optional<Method> method;
  std::string phase;
  std::uint64_t waited_s = 0;
  std::optional<std::string> failed_in;
  std::uint64_t sent = 0;
  // Starts at 0, so a share worked out as sent / total needs a zero check first.
  std::uint64_t total = 0;
  std::optional<std::string> message;
  std::optional<std::string> version_before;
  std::optional<std::string> version_after;

  // Progress counts too: snapshots with sent at 512 and 1024 differ, as do an absent message and
  // an empty one.
  bool operator==(const FirmwareJob&) const = default;
};

}  // namespace korven::app

namespace korven::encoding {

template <>
struct Describe<app::FirmwareJob> {
  using R = app::FirmwareJob;
  static constexpr std::string_view name = "FirmwareJob";
  // Optional members use nullable(), the others required(); changing a member's optionality means
  // changing its row.
  static constexpr auto fields = std::tuple{required("running", &R::running),
                                            required("done", &R::done),
                                            required("ok", &R::ok),
                                            nullable("method", &R::method),
                                            required("phase", &R::phase),
                                            required("waited_s", &R::waited_s),
                                            nullable("failed_in", &R::failed_in),
                                            required("sent", &R::sent),
                                            required("total", &R::total),
                                            nullable("message", &R::message),
                                            nullable("version_before", &R::version_before),
                                            nullable("version_after", &R::version_after)};
};

}  // namespace korven::encoding
