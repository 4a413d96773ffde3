// OSC datagrams as a peer might send them: the decoder must refuse or read every input, what it reads must
// encode and read back to the same bytes, and the address space must classify every message it yields.
#include <cstddef>
#include <cstdint>

#include "osc/address_space.hpp"
#include "osc/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korven;
  using namespace korven::osc;
  auto packet = decode(ByteView(data, size));
  if (!packet) {
    if (packet.error().reason.empty()) __builtin_trap();
    return 0;
  }
  // Messages without type tags gain them when written, so only a result within the size limit reads back.
  const Bytes once = encode(packet.value());
  if (once.size() <= kMaxPacketBytes) {
    auto again = decode(once);
    if (!again || encode(again.value()) != once) __builtin_trap();
  }

  for (const Message& m : flatten(packet.value())) {
    (void)describe_args(m.args);
    for (const Arg& a : m.args) (void)debug_text(a);
    if (auto split = split_unit(m, "/korven")) (void)parse_incoming(split->second, "/korven");
    (void)parse_incoming(m, "/korven");
    (void)parse_incoming(m, "");
  }
  return 0;
}
