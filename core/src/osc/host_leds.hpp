#pragma once
// Key colours the host holds on a unit's behalf: a unit shows them only while they keep coming, so changes go
// out as they happen, the whole set is repeated before the unit's host time-out, and a frame stream that
// stops lapses. No lock and no input or output: the pump turns `take` into LED commands.
#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "config/color.hpp"
#include "osc/instant.hpp"

namespace korven::osc {

struct HostLedWrite {
  // All 24 colours, LED index 0 first, red, green, blue each.
  struct Frame {
    std::array<std::uint8_t, 72> rgb{};
    bool operator==(const Frame&) const = default;
  };
  struct Key {
    std::uint8_t index = 0;
    config::Rgb color;
    bool operator==(const Key&) const = default;
  };
  // Held keys in ascending LED index.
  struct Keys {
    std::vector<Key> keys;
    bool operator==(const Keys&) const = default;
  };
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  std::variant<Nothing, Frame, Keys> write;
  bool operator==(const HostLedWrite&) const = default;
};

class HostLeds {
 public:
  static constexpr std::size_t kSlots = 24;

  // Slots are LED indexes (pads row by row, fn, ch); an index beyond 23 is ignored.
  void set_key(std::size_t index, config::Rgb color);
  void set_all(config::Rgb color);
  // Slots 0, 1, ... take the colours (at most 24); the frame time moves forward only.
  void set_frame_at(const std::vector<config::Rgb>& colors, Instant at);
  bool frame_expired(Instant now, Nanos timeout) const;
  // Every slot free, both instants forgotten; telling the unit is the caller's part.
  void release();
  bool holds_any() const;
  // The next write: changed keys, a repeat of everything held once `hold_ms` / 3 (20 to 500 ms) passed since
  // the last write (hold_ms 0: never), and a whole frame instead when every key is held and `frame_ok`.
  HostLedWrite take(Instant now, bool frame_ok, std::uint32_t hold_ms);

  // The pump marks everything changed after a failed write, so the next take hands it all out again.
  void mark_all_changed();
  void forget_last_write() { last_write_.reset(); }

  std::optional<config::Rgb> slot(std::size_t index) const {
    return index < kSlots ? slots_[index] : std::nullopt;
  }
  std::uint32_t dirty() const { return dirty_; }
  std::optional<Instant> last_write() const { return last_write_; }
  std::optional<Instant> frame_at() const { return frame_at_; }

  bool operator==(const HostLeds&) const = default;

 private:
  std::optional<Instant> last_write_;
  std::optional<Instant> frame_at_;
  std::array<std::optional<config::Rgb>, kSlots> slots_{};
  std::uint32_t dirty_ = 0;
};

}  // namespace korven::osc
