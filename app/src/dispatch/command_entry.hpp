#pragma once
// How a command is registered: its name, whether it runs on the main thread or on a worker, the keys of its
// data parameters in order, and its function. The runner is generated from the function's signature:
//
//   Result<std::string, AppError> preset_save_text(const AppState& state, std::uint8_t n, bool with_osc);
//   sync_command<&commands::preset_save_text>("preset_save_text", "n", "withOsc")
//
// A parameter `const AppState&` receives the shared state and `AppHandle&` the application handle; every
// other parameter is decoded from the page's arguments under the next key, by its type (args.hpp). The result
// is a plain value or a Result<T, AppError>; it is written by answer.hpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/command_call.hpp"
#include "state/app_error.hpp"

namespace korven::app {

enum class Mode : std::uint8_t { Sync, Async };

struct CommandEntry {
  static constexpr std::size_t kMaxKeys = 4;

  std::string_view name;
  Mode mode = Mode::Sync;
  std::array<std::string_view, kMaxKeys> keys{};
  std::uint8_t key_count = 0;
  // An asynchronous command that runs a unit operation (it waits for the unit-operation lock, or talks to a
  // unit at length): it queues on the unit executor, so that however many of them wait, the pool stays free
  // for the commands that must always answer (hid_list, connection_get, dialogs).
  bool unit = false;
  // Decodes the arguments, runs the command and answers the call.
  void (*run)(const CommandEntry&, CommandCall&, const CommandContext&) = nullptr;
};

namespace detail {

template <typename F>
struct FnTraits;
template <typename R, typename... P>
struct FnTraits<R (*)(P...)> {
  using result = R;
  using params = std::tuple<P...>;
};

template <typename P>
inline constexpr bool kIsState = std::is_same_v<P, const AppState&>;
template <typename P>
inline constexpr bool kIsApp = std::is_same_v<P, AppHandle&>;
template <typename P>
inline constexpr bool kIsData = !kIsState<P> && !kIsApp<P>;

template <typename Tuple>
struct DataCount;
template <typename... P>
struct DataCount<std::tuple<P...>> {
  static constexpr std::size_t value = (std::size_t{kIsData<P>} + ... + 0);
};

template <typename P>
struct Slot {
  using T = std::remove_cvref_t<P>;
  std::optional<T> value;
  T&& get() { return std::move(*value); }
};
template <>
struct Slot<const AppState&> {
  const AppState* state = nullptr;
  const AppState& get() { return *state; }
};
template <>
struct Slot<AppHandle&> {
  AppHandle* app = nullptr;
  AppHandle& get() { return *app; }
};

template <typename P>
bool fetch(Slot<P>& slot, const CommandEntry& entry, CommandCall& call, const CommandContext& cx,
           std::size_t& key, std::string& failure) {
  if constexpr (kIsState<P>) {
    if (!cx.state) {
      failure = "command " + std::string(entry.name) +
                " needs the shared state (`state`), which was never registered";
      return false;
    }
    slot.state = cx.state;
    return true;
  } else if constexpr (kIsApp<P>) {
    if (!cx.app) {
      failure =
          "command " + std::string(entry.name) + " needs the application handle (`app`), which is not there";
      return false;
    }
    slot.app = cx.app;
    return true;
  } else {
    auto read = decode_arg<typename Slot<P>::T>(entry.name, entry.keys[key++], call.payload, cx, call.text);
    if (!read) {
      failure = std::move(read).error();
      return false;
    }
    slot.value.emplace(std::move(read).value());
    return true;
  }
}

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T, AppError>> : std::true_type {};

// Resolves with the written value; a value that cannot be written as JSON rejects with the writer's text.
template <typename T>
void resolve_with(CommandCall& call, const T& value) {
  std::string text;
  try {
    write_answer(text, value);
  } catch (const nlohmann::json::exception& e) {
    call.answer.reject_text(e.what());
    return;
  }
  call.answer.resolve(std::move(text));
}

template <auto Fn, std::size_t... I>
void run_entry(const CommandEntry& entry, CommandCall& call, const CommandContext& cx,
               std::index_sequence<I...>) {
  using Traits = FnTraits<decltype(Fn)>;
  using Params = typename Traits::params;
  using R = typename Traits::result;
  std::tuple<Slot<std::tuple_element_t<I, Params>>...> slots;
  [[maybe_unused]] std::size_t key = 0;
  std::string failure;
  // Fetched in parameter order; the first that cannot be had stops the call.
  [[maybe_unused]] const bool ok =
      (fetch<std::tuple_element_t<I, Params>>(std::get<I>(slots), entry, call, cx, key, failure) && ...);
  if (!ok) {
    call.answer.reject_text(failure);
    return;
  }
  if constexpr (std::is_void_v<R>) {
    Fn(std::get<I>(slots).get()...);
    call.answer.resolve("null");
  } else if constexpr (IsResult<R>::value) {
    R result = Fn(std::get<I>(slots).get()...);
    if (result) {
      resolve_with(call, result.value());
    } else {
      call.answer.reject(to_json_text(result.error().view()));
    }
  } else {
    resolve_with(call, Fn(std::get<I>(slots).get()...));
  }
}

template <auto Fn>
void run_entry(const CommandEntry& entry, CommandCall& call, const CommandContext& cx) {
  using Params = typename FnTraits<decltype(Fn)>::params;
  run_entry<Fn>(entry, call, cx, std::make_index_sequence<std::tuple_size_v<Params>>{});
}

}  // namespace detail

template <auto Fn, typename... K>
constexpr CommandEntry command_entry(Mode mode, bool unit, std::string_view name, K... keys) {
  using Params = typename detail::FnTraits<decltype(Fn)>::params;
  static_assert(sizeof...(K) == detail::DataCount<Params>::value,
                "give one key per data parameter, in order");
  static_assert(sizeof...(K) <= CommandEntry::kMaxKeys, "raise CommandEntry::kMaxKeys");
  return CommandEntry{name,
                     mode,
                     {std::string_view(keys)...},
                     static_cast<std::uint8_t>(sizeof...(K)),
                     unit,
                     &detail::run_entry<Fn>};
}

template <auto Fn, typename... K>
constexpr CommandEntry sync_command(std::string_view name, K... keys) {
  return command_entry<Fn>(Mode::Sync, false, name, keys...);
}

template <auto Fn, typename... K>
constexpr CommandEntry async_command(std::string_view name, K... keys) {
  return command_entry<Fn>(Mode::Async, false, name, keys...);
}

// An asynchronous command that runs a unit operation (see CommandEntry::unit).
template <auto Fn, typename... K>
constexpr CommandEntry unit_command(std::string_view name, K... keys) {
  return command_entry<Fn>(Mode::Async, true, name, keys...);
}

}  // namespace korven::app
