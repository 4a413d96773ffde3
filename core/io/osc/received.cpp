/*
 * Sorts one OSC message into a command, a command for a named unit or a rejection, and separately
 * decodes the JSON replies of a connect exchange. With the fixed map on, split_unit first
 * separates the unit from the message, parse_incoming reads what remains, and its error kind picks
 * the reason text. No state is kept between calls.
 */
#include "osc/received.hpp"

#include <nlohmann/json.hpp>

#include "util/str_cat.hpp"

namespace korven::osc {
namespace {

std::string outside_prefix(std::string_view prefix) {
  return str_cat({"address is outside the `", prefix, "` prefix"});
}

// A non-object, a missing key and a non-string value all give an empty string, so the discarded
// value left by a failed parse needs no check of its own.
std::string member_text(const nlohmann::json& doc, const char* key) {
  if (!doc.is_object()) return {};
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

Received classify(const Message& m, std::string_view prefix, bool fixed_map) {
  if (!fixed_map) return Received{Received::Rejected{m.address, outside_prefix(prefix), m}};
  auto split = split_unit(m, prefix);
  auto parsed = parse_incoming(split ? split->second : m, prefix);
  if (parsed) {
    if (split) return Received{Received::ForUnit{std::move(split->first), std::move(parsed).value()}};
    return Received{Received::Command{std::move(parsed).value()}};
  }
  const IncomingError& e = parsed.error();
  std::string reason;
  switch (e.kind) {
    case IncomingError::Kind::OutsidePrefix:
      reason = outside_prefix(prefix);
      break;
    case IncomingError::Kind::Unknown:
      reason = "unknown address";
      break;
    case IncomingError::Kind::BadArgs:
      reason = e.text;
      break;
  }
  return Received{Received::Rejected{m.address, std::move(reason), m}};
}

bool is_connect_reply(std::string_view address) {
  // 14 is 6 + 8, the lengths of "/reply" and "/connect" together.
  return address.size() >= 14 && address.starts_with("/reply") && address.ends_with("/connect");
}

ConnectReply read_connect_reply(const Message& m) {
  const std::string* text = m.args.empty() ? nullptr : m.args.front().get<std::string>();
  if (!text) return ConnectReply{{}, ConnectAnswer::Failed};
  const auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  ConnectReply out;
  out.workspace_id = member_text(doc, "workspace_id");
  const std::string status = lower_ascii(member_text(doc, "status"));
  const std::string data = lower_ascii(member_text(doc, "data"));
  // Data is tested before status: {"status":"ok","data":"badpass"} is a wrong passcode, not an
  // acceptance.
  if (data == "badpass") {
    out.answer = ConnectAnswer::WrongPasscode;
  } else if (status != "ok") {
    out.answer =
        status == "denied" || status == "badpass" ? ConnectAnswer::WrongPasscode : ConnectAnswer::Failed;
  } else {
    // With status "ok", missing data counts as accepted, but other text fails.
    out.answer = data.empty() || data == "ok" ? ConnectAnswer::Accepted : ConnectAnswer::Failed;
  }
  return out;
}

}  // namespace korven::osc
