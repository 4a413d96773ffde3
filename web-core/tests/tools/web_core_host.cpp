// The web core built for the host: one request per input line, one reply per output line. The module
// test sends the same lines to korven_web_core.wasm and compares.
#include <iostream>
#include <string>

#include "web_core.hpp"

int main() {
  korven::web::WebCore core;
  std::string line;
  while (std::getline(std::cin, line)) std::cout << core.call(line) << '\n';
  return 0;
}
