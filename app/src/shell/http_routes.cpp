/*
 * Keeps handlers in the order they were added and picks one by method and path. Lookup and call
 * are separate steps, so a caller can read the route's `run` before deciding where to call answer,
 * which also accepts the null that find may return.
 */
#include "shell/http_routes.hpp"

#include <exception>

#include "util/str_cat.hpp"

namespace korven::app::http {

void Routes::add(std::string method, std::string path, Handler handler, Run run) {
  routes_.push_back({std::move(method), std::move(path), false, run, std::move(handler)});
}

void Routes::add_prefix(std::string method, std::string prefix, Handler handler, Run run) {
  routes_.push_back({std::move(method), std::move(prefix), true, run, std::move(handler)});
}

// The pointer leads into routes_, so a later add can leave it dangling.
const Routes::Route* Routes::find(const Head& head) const {
  const std::string_view method = head.method == "HEAD" ? std::string_view("GET") : std::string_view(head.method);
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    if (r.method != method) continue;
    // An exact match wins at once, even over a prefix found earlier. Between equal routes the
    // first added wins, as a later prefix must be strictly longer.
    if (!r.prefix && r.path == head.path) return &r;
    if (r.prefix && head.path.starts_with(r.path) && (!best || r.path.size() > best->path.size())) best = &r;
  }
  return best;
}

Reply Routes::answer(const Route* route, const Request& request) {
  if (!route) return text_reply(404, "Not found\n");
  try {
    return route->handler(request);
  } catch (const std::exception& e) {
    return text_reply(500, str_cat({"internal error: ", e.what()}));
  } catch (...) {
    return text_reply(500, "internal error");
  }
}

namespace {

Reply reply_of(int status, const char* content_type, std::string body) {
  Reply r;
  r.status = status;
  r.content_type = content_type;
  r.body = std::move(body);
  return r;
}

}  // namespace

Reply text_reply(int status, std::string text) {
  return reply_of(status, "text/plain; charset=utf-8", std::move(text));
}

Reply json_reply(int status, std::string json) { return reply_of(status, "application/json", std::move(json)); }

}  // namespace korven::app::http
