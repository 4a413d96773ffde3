#pragma once
// What the bridge makes of one received message: a host command for the selected unit, one addressed to a
// unit by name, or a refusal the pump may still match against the mapping's feedback rules. Also the replies
// of receivers that asked for a passcode.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "osc/address_space.hpp"
#include "osc/packet.hpp"

namespace korven::osc {

struct Received {
  struct Command {
    Incoming command;
    bool operator==(const Command&) const = default;
  };
  struct ForUnit {
    std::string unit;  // as written after "/to/"
    Incoming command;
    bool operator==(const ForUnit&) const = default;
  };
  struct Rejected {
    std::string address;
    std::string reason;
    std::optional<Message> message;  // none for an undecodable datagram
    bool operator==(const Rejected&) const = default;
  };
  std::variant<Command, ForUnit, Rejected> kind;
  bool operator==(const Received&) const = default;
};

Received classify(const Message& m, std::string_view prefix, bool fixed_map);

// How a receiver answered a connect exchange.
enum class ConnectAnswer : std::uint8_t { Accepted, WrongPasscode, Failed };
inline constexpr std::string_view kConnectAnswerWords[] = {"accepted", "wrong_passcode", "failed"};
constexpr std::span<const std::string_view> enum_words(ConnectAnswer) {
  return kConnectAnswerWords;
}

// "/reply/connect", or a longer reply path ending in "/connect".
bool is_connect_reply(std::string_view address);

struct ConnectReply {
  std::string workspace_id;
  ConnectAnswer answer = ConnectAnswer::Failed;
  bool operator==(const ConnectReply&) const = default;
};
// Reads the reply's JSON text: status and data decide, compared in lower case.
ConnectReply read_connect_reply(const Message& m);

}  // namespace korven::osc
