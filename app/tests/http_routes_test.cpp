// The loopback server's route table: which handler a request reaches, and what a failing one answers.
#include "shell/http_routes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace korven::app::http {
namespace {

// Builds the request by way of read_head, so routes are matched on the decoded path without its
// query, as "/files/list?x=1" needs. The body stays empty.
Request routed_request(const std::string& method, const std::string& target) {
  HeadRead r = read_head(method + " " + target + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.kind, HeadRead::Kind::Done) << target;
  return {r.head, ""};
}

TEST(HttpRoutes, ExactPathsGoBeforeTheLongestPrefixAndHeadTakesTheGetRoutes) {
  Routes routes;
  // The reply body carries the route's name, which shows the handler that ran. The name is
  // captured by copy because the handler outlives this call.
  auto named = [](std::string name) { return [name](const Request&) { return text_reply(200, name); }; };
  // The shorter prefix is added first, so "/files/" winning shows that length decides, not the
  // order of adding.
  routes.add_prefix("GET", "/", named("any file"));
  routes.add_prefix("GET", "/files/", named("a file"));
  routes.add("GET", "/files/list", named("the list"));
  routes.add("POST", "/files/list", named("a new list"));
  // The return type is spelled out because a lambda that only throws would otherwise return void.
  routes.add("POST", "/fail", [](const Request&) -> Reply { throw std::runtime_error("out of paper"); });

  const struct {
    std::string method;
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/", 200, "any file"},
      {"GET", "/files", 200, "any file"},
      {"GET", "/files/", 200, "a file"},
      {"GET", "/files/a%20b", 200, "a file"},
      {"GET", "/files/list", 200, "the list"},
      {"GET", "/files/list?x=1", 200, "the list"},
      {"GET", "/files/list/more", 200, "a file"},
      {"HEAD", "/files/list", 200, "the list"},
      {"POST", "/files/list", 200, "a new list"},
      {"POST", "/files/other", 404, "Not found\n"},
      {"PUT", "/files/list", 404, "Not found\n"},
      {"POST", "/fail", 500, "internal error: out of paper"},
  };
  for (const auto& c : cases) {
    Request request = routed_request(c.method, c.target);
    // The result of find goes to answer even when no route matched; answer then gives the 404, and
    // turns a handler's exception into a 500.
    Reply r = Routes::answer(routes.find(request.head), request);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace korven::app::http
