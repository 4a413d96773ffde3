// The module's whole interface: the page writes a request into memory it got from kw_alloc, calls
// kw_call and reads the reply at kw_out.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web_core.hpp"

namespace {

korven::web::WebCore& core() {
  static korven::web::WebCore instance;
  return instance;
}

std::string& reply() {
  static std::string out;
  return out;
}

}  // namespace

extern "C" {

__attribute__((export_name("kw_alloc"))) void* kw_alloc(std::uint32_t length) {
  return std::malloc(length ? length : 1);
}

__attribute__((export_name("kw_free"))) void kw_free(void* p, std::uint32_t) {
  std::free(p);
}

__attribute__((export_name("kw_call"))) std::uint32_t kw_call(const char* request, std::uint32_t length) {
  reply() = core().call(std::string_view(request, length));
  return static_cast<std::uint32_t>(reply().size());
}

__attribute__((export_name("kw_out"))) const char* kw_out() {
  return reply().data();
}
}
