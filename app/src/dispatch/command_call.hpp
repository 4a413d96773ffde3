#pragma once
// One call of the page: a command name, its arguments and the channel that answers it exactly once.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/bytes.hpp"

namespace korven::app {

// What the page receives: the resolved value or the rejection value, each as JSON text. Dropped: the call was
// released without an answer (the app is quitting).
struct Answer {
  enum class Kind { Resolved, Rejected, Dropped };
  Kind kind = Kind::Dropped;
  std::string json;

  bool operator==(const Answer&) const = default;
};

class AnswerChannel {
 public:
  using Sink = std::function<void(Answer)>;

  AnswerChannel() = default;
  explicit AnswerChannel(Sink sink) : sink_(std::move(sink)) {}
  AnswerChannel(AnswerChannel&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  AnswerChannel& operator=(AnswerChannel&& other) noexcept;
  AnswerChannel(const AnswerChannel&) = delete;
  AnswerChannel& operator=(const AnswerChannel&) = delete;
  // An unanswered channel tells its sink the call was dropped.
  ~AnswerChannel();

  // Each of these answers once; later answers are ignored.
  void resolve(std::string json_text);
  // The rejection value as JSON text (an error view).
  void reject(std::string json_text);
  // A plain-text rejection, sent as a JSON string.
  void reject_text(std::string_view text);

  bool answered() const { return !sink_; }

 private:
  void send(Answer answer);
  Sink sink_;
};

// The arguments: a JSON value (an object keyed by argument name) or a raw block of bytes.
using Payload = std::variant<nlohmann::json, Bytes>;

struct CommandCall {
  std::string name;
  Payload payload = nlohmann::json::object();
  AnswerChannel answer;
  // The arguments as the page sent them, for readers that must see every member as written (a parsed
  // value keeps only the last of a repeated key); empty when not known.
  std::string text{};
};

}  // namespace korven::app
