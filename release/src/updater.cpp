/*
 * Finds a newer release in the update list and downloads it. create() checks the settings that
 * check() and download() rely on; check() turns the list into an Offer, and download() returns
 * that offer's bytes only after their signature has passed. Failures travel as text, while having
 * nothing to offer is a success with an empty optional.
 */
#include "updater.hpp"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include "http_fetch.hpp"
#include "minisign.hpp"
#include "util/str_cat.hpp"
#include "version_order.hpp"

namespace korven::release {
namespace {

// The result points into `object` and is valid only while that document lives. Null stands for
// both a missing key and a value that is not an object.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

std::string this_platform() {
  struct utsname u {};
  // An x86-64 machine gives "linux-x86_64", a failed uname() "linux-unknown". The text is looked
  // up as a key in the list's platforms, so it must match exactly.
  std::string machine = uname(&u) == 0 ? u.machine : "unknown";
  return "linux-" + machine;
}

Result<Updater, std::string> Updater::create(UpdaterSettings settings) {
  if (settings.endpoint.empty()) return Err{std::string("no update address is set")};
  if (auto refusal = address_refusal(settings.endpoint, settings.allow_loopback_http)) return Err{*refusal};
  // check() dereferences the parsed current version without a test, which holds only because an
  // unreadable one is refused here.
  if (!parse_version(settings.current_version)) {
    return Err{str_cat({"the app's version \"", settings.current_version, "\" is not a version"})};
  }
  if (!fetch_ready()) return Err{std::string("the network library could not be started")};
  return Updater(std::move(settings));
}

Result<std::optional<Offer>, std::string> Updater::check() const {
  FetchOptions options;
  options.allow_loopback_http = settings_.allow_loopback_http;
  options.ca_file = settings_.ca_file;
  // The list gets its own bound of 1 MiB; the larger size_cap setting is for the release file.
  options.size_cap = 1 << 20;
  auto got = fetch(settings_.endpoint, options);
  if (!got) return Err{std::move(got.error().text)};
  // The false turns exceptions off, so malformed JSON comes back as a discarded value and becomes
  // an ordinary error.
  auto doc = nlohmann::json::parse(got.value(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Err{std::string("the update list is not a JSON object")};
  auto version = text_member(doc, "version");
  if (!version) return Err{std::string("the update list has no `version` text")};
  auto offered = parse_version(*version);
  if (!offered) return Err{str_cat({"the update list's version \"", *version, "\" is not a version"})};
  // Equal versions compare as 0 and give no offer, as does an older one: the list cannot bring
  // about a reinstall or a downgrade.
  if (compare(*offered, *parse_version(settings_.current_version)) <= 0) return std::optional<Offer>{};

  auto* platforms = member(doc, "platforms");
  auto* entry = platforms ? member(*platforms, settings_.platform.c_str()) : nullptr;
  // A platform the list does not name simply has no update, whereas an entry lacking its url or
  // signature is an error.
  if (!entry) return std::optional<Offer>{};
  auto url = text_member(*entry, "url");
  auto signature = text_member(*entry, "signature");
  if (!url || !signature) {
    return Err{str_cat({"the entry for ", settings_.platform, " needs a `url` and a `signature` text"})};
  }
  // The url comes from the list, so it must pass the same address rule as the endpoint did.
  if (auto refusal = address_refusal(*url, settings_.allow_loopback_http)) return Err{*refusal};
  return std::optional<Offer>(Offer{*version, *url, *signature});
}

Result<std::string, std::string> Updater::download(const Offer& offer, const OnPiece& on_piece) const {
  FetchOptions options;
  options.allow_loopback_http = settings_.allow_loopback_http;
  options.ca_file = settings_.ca_file;
  options.size_cap = settings_.size_cap;
  options.on_piece = on_piece;
  auto got = fetch(offer.url, options);
  if (!got) {
    // A nonzero status is reported by number; with 0 the fetch's own text is passed on.
    if (got.error().status != 0) {
      return Err{str_cat({"Download request failed with status: ", std::to_string(got.error().status)})};
    }
    return Err{std::move(got.error().text)};
  }
  // The signature covers the whole file, so the check waits until everything has been received.
  if (auto sig = verified(settings_.public_key, got.value(), offer.signature); !sig) {
    return Err{std::string(text(sig.error()))};
  }
  return std::move(got).value();
}

}  // namespace korven::release
