/*
 * Checks the raw inputs of the app's settings and turns them into a Settings value, or into an
 * error text naming the input that failed. build_settings reads the version through parse_semver,
 * then tests the development address and the window pattern, and stops at the first refusal. The
 * helpers in the unnamed namespace are pure checks over string views. build_on_big_stack can run
 * such a build on a thread with a larger stack, blocking the caller until it ends. Its empty
 * optional means that no thread ran, while a build that failed comes back as an Err inside the
 * optional.
 */
#include "shell/app_settings.hpp"

#include <pthread.h>

#include <cctype>
#include <charconv>
#include <exception>

#include "util/str_cat.hpp"

namespace korven::app {
namespace {

constexpr std::size_t kSettingsStack = 8 * 1024 * 1024;

// Digits only, so a sign or a space is refused. "0" passes because of its length of one, while
// "01" and "00" do not.
bool is_number(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return part.size() == 1 || part[0] != '0';
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; with `numbers_strict`, numeric ones without
// leading zeros (pre-release identifiers).
bool identifiers_ok(std::string_view text, bool numbers_strict) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    // For the last identifier `dot` is npos, and passing it on as the count takes the rest of the
    // text. A trailing dot, as in "rc.", leaves an empty identifier here and is refused.
    std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    bool digits = true;
    for (char c : id) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
      if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
    }
    // The rule touches purely numeric identifiers: "01" is refused, but "0" and "0a" pass. Build
    // metadata is checked without it, so "+001" is fine.
    if (numbers_strict && digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// scheme "://" host [":" port] [path], the scheme letters first.
bool looks_like_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (char c : url.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return false;
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so comparing `end` catches "80x", and `ec` catches
    // a number too large for `unsigned`. A colon with nothing after it is refused as well, as is
    // 65536.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return false;
    authority = authority.substr(0, colon);
  }
  return !authority.empty();
}

// A window label pattern: a glob over label characters with balanced brackets.
bool window_pattern_ok(std::string_view pattern) {
  if (pattern.empty()) return false;
  // Tracks whether the scan is inside brackets. They cannot nest, a "]" needs an open "[", and one
  // still open at the end fails the pattern.
  bool in_class = false;
  for (char c : pattern) {
    if (c == '[') {
      if (in_class) return false;
      in_class = true;
    } else if (c == ']') {
      if (!in_class) return false;
      in_class = false;
    } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '*' && c != '?' &&
               c != '/' && c != ':') {
      return false;
    }
  }
  return !in_class;
}

}  // namespace

std::string page_policy() {
  return str_cat({settings::kBasePolicy, " ", settings::kWebHost, " ", settings::kMainSite});
}

Result<SemVer, std::string> parse_semver(std::string_view text) {
  auto refuse = [&] { return Err{str_cat({"`", text, "` is not a semantic version"})}; };
  SemVer v;
  std::string_view core = text;
  // The build part is cut off first because it may contain dashes: in "1.0.0+a-b" a search for '-'
  // on the whole text would find a pre-release that is not there.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!identifiers_ok(v.build, false)) return refuse();
    core = core.substr(0, plus);
  }
  // Splitting at the first dash leaves later ones in the pre-release, so "1.2.3-rc-1" gives
  // "rc-1".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!identifiers_ok(v.pre, true)) return refuse();
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return refuse();
    std::string_view part = core.substr(start, i < 2 ? dot - start : std::string_view::npos);
    if (!is_number(part)) return refuse();
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    // The part is known to be digits by now, so what fails here is a number that does not fit in
    // 64 bits.
    if (ec != std::errc() || end != part.data() + part.size()) return refuse();
    start = dot + 1;
  }
  return v;
}

Result<Settings, std::string> build_settings(const SettingsSource& source) {
  auto version = parse_semver(source.version);
  if (!version) return Err{std::move(version).error()};
  if (!looks_like_url(source.dev_url))
    return Err{str_cat({"the development address `", source.dev_url, "` is not a URL"})};
  if (!window_pattern_ok(source.capability_window))
    return Err{str_cat({"the window pattern `", source.capability_window, "` is not valid"})};
  Settings s;
  s.version = std::move(version).value();
  s.dev_url = std::string(source.dev_url);
  s.capability_window = std::string(source.capability_window);
  // The key is copied without a check, so a blank one does not make the build fail.
  s.updater.pubkey = std::string(source.pubkey);
  return s;
}

std::optional<Result<Settings, std::string>> build_on_big_stack(const SettingsBuilder& build) {
  // The job lives on this function's stack and the thread writes into it, so the function must not
  // return before the join.
  struct Job {
    const SettingsBuilder* build;
    std::optional<Result<Settings, std::string>> out;
  } job{&build, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_t thread;
  // If the stack size is refused, the && skips pthread_create, and no thread is started with a
  // smaller stack.
  bool started = pthread_attr_setstacksize(&attr, kSettingsStack) == 0 &&
                 pthread_create(
                     &thread, &attr,
                     [](void* p) -> void* {
                       auto* j = static_cast<Job*>(p);
                       // An exception leaving a thread's start function would end the process, so
                       // its text is handed back as the build's error.
                       try {
                         j->out.emplace((*j->build)());
                       } catch (const std::exception& e) {
                         j->out.emplace(Err{std::string(e.what())});
                       }
                       return nullptr;
                     },
                     &job) == 0;
  // The attributes are needed only while the thread is created; destroying them does not affect
  // the running thread.
  pthread_attr_destroy(&attr);
  if (!started) return std::nullopt;
  pthread_join(thread, nullptr);
  if (!job.out) return Result<Settings, std::string>{Err{std::string("the settings thread ended early")}};
  return std::move(job.out);
}

}  // namespace korven::app
