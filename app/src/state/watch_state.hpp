#pragma once
// What the USB watch keeps in Inner, and the report the page reads with `device_watch`.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "encoding/describe.hpp"
#include "state/instant.hpp"

namespace korven::app {

namespace usb_watch {

// A unit the watch could not take up, with its back-off.
struct Failure {
  std::string message;  // of the error's view
  std::string code;
  std::optional<std::string> detail;
  Instant retry_at{};
  std::uint32_t attempts = 0;  // failed attempts in a row, from 1

  bool operator==(const Failure&) const = default;
};

// "tobrin-session.toml": the serial of the unit the user last chose.
struct Session {
  std::optional<std::string> last_selected_serial;
  bool operator==(const Session&) const = default;
};

}  // namespace usb_watch

struct WatchNotice {
  std::string kind;  // "kept", "gone" or "switched"
  std::string name;
  std::string previous;  // empty for "kept" and "gone"
  bool operator==(const WatchNotice&) const = default;
};

struct WatchFailure {
  std::string id;
  std::string error;
  std::string code;
  std::optional<std::string> detail;
  bool operator==(const WatchFailure&) const = default;
};

struct WatchReport {
  bool running = false;
  bool scanned = false;
  bool pending = false;  // an interface on the bus is about to be taken up
  std::vector<WatchFailure> failures;
  std::vector<WatchNotice> notices;
  bool operator==(const WatchReport&) const = default;
};

struct WatchState {
  static constexpr std::size_t kNotices = 16;

  std::vector<std::string> seen_ids;  // "usb:" + path of every interface of the last pass, in bus order
  std::deque<WatchNotice> notices;
  std::optional<std::string> returning_serial;  // the selected unit let go of without edits
  std::map<std::string, usb_watch::Failure> failures;
  bool running = false;
  bool scanned = false;
};

}  // namespace korven::app

namespace korven::encoding {

template <>
struct Describe<app::WatchNotice> {
  using R = app::WatchNotice;
  static constexpr std::string_view name = "WatchNotice";
  static constexpr auto fields =
      std::tuple{required("kind", &R::kind), required("name", &R::name), required("previous", &R::previous)};
};

template <>
struct Describe<app::WatchFailure> {
  using R = app::WatchFailure;
  static constexpr std::string_view name = "WatchFailure";
  static constexpr auto fields = std::tuple{required("id", &R::id), required("error", &R::error),
                                            required("code", &R::code), nullable("detail", &R::detail)};
};

template <>
struct Describe<app::WatchReport> {
  using R = app::WatchReport;
  static constexpr std::string_view name = "WatchReport";
  static constexpr auto fields = std::tuple{
      required("running", &R::running), required("scanned", &R::scanned), required("pending", &R::pending),
      list("failures", &R::failures).write_always(), list("notices", &R::notices).write_always()};
};

}  // namespace korven::encoding
