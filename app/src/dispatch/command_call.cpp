/*
 * Delivers a call's answer at most once: a sink still held means unanswered, send empties it, and
 * destroying or overwriting such a channel reports Dropped.
 */
#include "dispatch/command_call.hpp"

#include "encoding/json_text.hpp"

namespace korven::app {

AnswerChannel& AnswerChannel::operator=(AnswerChannel&& other) noexcept {
  if (this != &other) {
    if (sink_) send(Answer{Answer::Kind::Dropped, {}});
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

AnswerChannel::~AnswerChannel() {
  if (sink_) send(Answer{Answer::Kind::Dropped, {}});
}

void AnswerChannel::send(Answer answer) {
  // Emptied before the call, so a sink that comes back to this channel finds it already answered.
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  if (sink) sink(std::move(answer));
}

void AnswerChannel::resolve(std::string json_text) {
  send(Answer{Answer::Kind::Resolved, std::move(json_text)});
}

void AnswerChannel::reject(std::string json_text) {
  send(Answer{Answer::Kind::Rejected, std::move(json_text)});
}

void AnswerChannel::reject_text(std::string_view text) {
  std::string json;
  encoding::append_json_string(json, text);
  send(Answer{Answer::Kind::Rejected, std::move(json)});
}

}  // namespace korven::app
