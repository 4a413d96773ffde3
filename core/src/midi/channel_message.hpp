#pragma once
// The one kind of message the app sends on the page's behalf: a complete channel message.
#include <string>

#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven::midi {

// The bytes of one channel message (status 0x80 to 0xEF, its exact length, data bytes below 128), or the
// reason they are not.
Status<std::string> check_channel_message(ByteView bytes);

}  // namespace korven::midi
