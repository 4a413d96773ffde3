// What leaves korven-sim for its client, on a fresh world whose client is one end of a socket pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "fresh_world.hpp"

namespace {

// The pictures of a client that stopped reading are owed, not lost: once it reads again, the last
// LED and OLED pictures it gets are the unit's, though the latest of each found the queue full.
TEST(SimOutput, PicturesThatFoundTheQueueFullComeLater) {
  simtest::FreshWorld f;
  sim_output* o = &f.w->out;
  uint8_t* oled = f.w->unit.app.oled.px;
  uint8_t* leds = f.w->unit.app.leds.rgb;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  fcntl(pair[1], F_SETFL, O_NONBLOCK);
  output_attach_client(o, pair[0]);

  // OLED pictures fill the socket and then the queue until one no longer fits, LED pictures the rest.
  for (int i = 0; o->txlen + 3 + SIM_OLED_BYTES <= SIM_TXQ_SIZE; i++) {
    ASSERT_LT(i, 100000);
    oled[0] = (uint8_t)i;
    oled[1] = (uint8_t)(i >> 8);
    output_drain(o);
  }
  for (int i = 0; o->txlen + 3 + SIM_LED_BYTES <= SIM_TXQ_SIZE; i++) {
    ASSERT_LT(i, 100000);
    leds[0] = (uint8_t)i;
    output_drain(o);
  }
  leds[5] = 0xCD;
  oled[7] = 0xAB;
  output_drain(o);

  // The client reads everything while the unit stands still.
  std::vector<uint8_t> stream;
  for (int round = 0; round < 100000; round++) {
    uint8_t chunk[65536];
    ssize_t n;
    size_t before = stream.size();
    while ((n = recv(pair[1], chunk, sizeof chunk, 0)) > 0) stream.insert(stream.end(), chunk, chunk + n);
    output_drain(o);
    if (stream.size() == before && o->txlen == 0 && !o->owed) break;
  }
  std::map<uint8_t, std::vector<uint8_t>> last;
  for (size_t at = 0; at + 3 <= stream.size();) {
    size_t n = stream[at + 1] | (size_t)stream[at + 2] << 8;
    ASSERT_LE(at + 3 + n, stream.size());
    last[stream[at]].assign(stream.begin() + (long)at + 3, stream.begin() + (long)(at + 3 + n));
    at += 3 + n;
  }
  EXPECT_EQ(last[MSG_LEDS], std::vector<uint8_t>(leds, leds + SIM_LED_BYTES));
  EXPECT_EQ(last[MSG_OLED], std::vector<uint8_t>(oled, oled + SIM_OLED_BYTES));
  output_close_client(o, "done");
  close(pair[1]);
}

}  // namespace
