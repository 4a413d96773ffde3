// The games' rules: seeded randomness, WHACK timing and bombs, BRICKS paddle angles and lives, BEAT
// grades and score, LIGHTS par; what they light and draw.
#include "kg_games.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const uint16_t kFaders[4] = {0, 0, 0, 0};

struct Game {
  kg_state s;
  uint32_t now = 10000;
  uint16_t knobs[4] = {500, 0, 0, 0};

  explicit Game(unsigned number) {
    kg_init(&s);
    kg_start(&s, number, now);
    run(901);  // ready for 900 ms, playing from the 901st
  }
  void tick(uint16_t pads = 0) { kg_tick(&s, pads, kFaders, knobs, now++); }
  void run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; i++) tick();
  }
  // A pad pressed for one millisecond.
  void press(unsigned pad) {
    tick((uint16_t)(1u << pad));
    tick();
  }
};

TEST(Games, NamesStartAndSeed) {
  EXPECT_STREQ(kg_name(0), "WHACK");
  EXPECT_STREQ(kg_name(3), "LIGHTS");
  EXPECT_STREQ(kg_name(4), "");
  kg_state s;
  kg_init(&s);
  EXPECT_EQ(s.rng, 0x9E3779B9u);
  EXPECT_EQ(s.whack.mole[0].led, -1);
  EXPECT_EQ(kg_start(&s, 7, 0), KG_WHACK);
  EXPECT_EQ(s.rng, 0x9E3779B9u ^ 0xA5A5A5A5u);  // now 0 mixes nothing in
  EXPECT_EQ(s.phase, KG_READY);
  EXPECT_EQ(s.lives, 3);
  // The mixed state never becomes 0.
  kg_state z;
  kg_init(&z);
  z.rng = 0xA5A5A5A5u;
  kg_start(&z, 1, 0);
  EXPECT_EQ(z.rng, 1u);
  // The best scores outlive a new start; the rest goes.
  s.best[2] = 40;
  s.score = 9;
  kg_start(&s, 2, 5);
  EXPECT_EQ(s.best[2], 40);
  EXPECT_EQ(s.score, 0);
  // xorshift32 as written down.
  kg_state r;
  kg_init(&r);
  r.rng = 1;
  EXPECT_EQ(kg_random(&r), 270369u);
}

TEST(Games, ReadyFor900ms) {
  kg_state s;
  kg_init(&s);
  kg_start(&s, KG_LIGHTS, 100);
  kg_tick(&s, 0, kFaders, kFaders, 999);
  EXPECT_EQ(s.phase, KG_READY);
  kg_tick(&s, 0, kFaders, kFaders, 1000);
  EXPECT_EQ(s.phase, KG_PLAYING);
}

TEST(Whack, OneMoleAtATimeAndNoBombsEarly) {
  // Over many seeds: never two moles in the first 15 s, never a bomb in the first 8 s.
  for (uint32_t seed = 1; seed <= 20; seed++) {
    kg_state s;
    kg_init(&s);
    kg_start(&s, KG_WHACK, seed * 7919);
    uint32_t now = seed * 7919;
    for (int i = 0; i < 901; i++) kg_tick(&s, 0, kFaders, kFaders, now++);
    uint32_t start = s.phase_start;
    bool two_later = false;
    while (s.phase == KG_PLAYING) {
      kg_tick(&s, 0, kFaders, kFaders, now++);
      uint32_t e = now - 1 - start;
      int up = (s.whack.mole[0].led >= 0) + (s.whack.mole[1].led >= 0);
      if (e <= 14999) {
        ASSERT_LE(up, 1) << seed << " at " << e;
      }
      if (up == 2) two_later = true;
      for (auto& m : s.whack.mole) {
        if (m.led >= 0 && m.kind == KG_MOLE_BOMB) {
          ASSERT_GT(m.at - start, 8000u) << seed;
        }
      }
    }
    EXPECT_TRUE(two_later) << seed;
    EXPECT_EQ(s.phase, KG_OVER);
  }
}

TEST(Whack, HitsScoreByReactionAndCombo) {
  struct Case {
    uint8_t kind;
    uint32_t reaction;
    uint16_t combo;
    uint16_t points;
    uint8_t feedback;
  };
  const Case cases[] = {
      {KG_MOLE_NORMAL, 350, 0, 3, KG_FB_PERFECT},   {KG_MOLE_NORMAL, 351, 0, 2, KG_FB_GREAT},
      {KG_MOLE_NORMAL, 650, 0, 2, KG_FB_GREAT},     {KG_MOLE_NORMAL, 651, 0, 1, KG_FB_GOOD},
      {KG_MOLE_GOLDEN, 900, 0, 5, KG_FB_GOLD},      {KG_MOLE_NORMAL, 100, 5, 6, KG_FB_PERFECT},
      {KG_MOLE_NORMAL, 100, 20, 12, KG_FB_PERFECT},
  };
  for (const Case& c : cases) {
    Game g(KG_WHACK);
    g.s.whack.next = g.now + 100000;  // no mole of its own
    g.s.whack.mole[0] = {5, c.kind, g.now - c.reaction, 1100};
    g.s.whack.combo = c.combo;
    g.tick(1u << 5);
    EXPECT_EQ(g.s.score, c.points) << c.reaction << " combo " << c.combo;
    EXPECT_EQ(g.s.fb_kind, c.feedback);
    EXPECT_EQ(g.s.fb_value, c.reaction);
    EXPECT_EQ(g.s.whack.combo, c.combo + 1);
    EXPECT_EQ(g.s.whack.mole[0].led, -1);
    EXPECT_EQ(g.s.whack.last_led, 5);
  }
}

TEST(Whack, MissesBreakTheCombo) {
  Game g(KG_WHACK);
  g.s.whack.next = g.now + 100000;
  g.s.whack.combo = 4;
  g.press(9);  // nothing there
  EXPECT_EQ(g.s.whack.combo, 0);
  EXPECT_EQ(g.s.fb_kind, KG_FB_MISS);
  // A mole that outlives its life leaves with a miss; the next comes 150 ms later at the earliest.
  g.s.whack.combo = 3;
  g.s.whack.mole[1] = {2, KG_MOLE_NORMAL, g.now - 1100, 1100};
  g.s.whack.next = g.now;
  g.tick();
  EXPECT_EQ(g.s.whack.mole[1].led, -1);
  EXPECT_EQ(g.s.whack.combo, 0);
  EXPECT_EQ(g.s.whack.next, g.now - 1 + 150);
  // A bomb that leaves costs nothing.
  g.s.whack.combo = 3;
  g.s.fb_kind = 0;
  g.s.whack.mole[0] = {2, KG_MOLE_BOMB, g.now - 1100, 1100};
  g.tick();
  EXPECT_EQ(g.s.whack.combo, 3);
  EXPECT_EQ(g.s.fb_kind, 0);
}

TEST(Whack, BombTakesTwoSecondsAndCanEndTheGame) {
  Game g(KG_WHACK);
  g.s.whack.next = g.now + 100000;
  g.s.whack.end = g.now + 1500;
  g.s.score = 12;
  g.s.whack.mole[0] = {3, KG_MOLE_BOMB, g.now - 10, 900};
  g.tick(1u << 3);
  EXPECT_EQ(g.s.phase, KG_OVER);
  EXPECT_EQ(g.s.fb_kind, KG_FB_OUCH);
  EXPECT_EQ(g.s.best[KG_WHACK], 12);
  uint8_t leds[KG_LED_BYTES];
  kg_leds(&g.s, g.now, leds);  // over: the score as a bar
  EXPECT_NE(leds[3 * 11], 0);
  EXPECT_EQ(leds[3 * 12], 0);
}

TEST(Bricks, PaddleAnglesAndClamps) {
  struct Case {
    int p;
    int32_t vx, want;
  };
  const Case cases[] = {{11, 5, 5},    {-2, 5, 1},  {-2, 9, 5}, {24, 5, 9},
                        {0, -16, -18}, {14, -1, 1}, {25, 5, 5}};
  for (const Case& c : cases) {
    Game g(KG_BRICKS);  // knob 1 at 500: paddle centre 64
    kg_bricks& b = g.s.bricks;
    b.serve = 0;
    b.bricks = 0x0001;
    b.vx = c.vx;
    b.vy = 10;
    b.x = (52 + c.p) * 16 + 8 - c.vx;
    b.y = 900 - 10;
    b.step_time = g.now - 10;
    g.tick();
    ASSERT_EQ(b.x / 16 - 52, c.p);
    if (c.p >= -2 && c.p <= 24) {
      EXPECT_EQ(b.vy, -10) << c.p;
      EXPECT_EQ(b.vx, c.want) << c.p << " from " << c.vx;
    } else {
      EXPECT_EQ(b.vy, 10) << c.p;
    }
  }
}

TEST(Bricks, WallsBricksAndThreeBalls) {
  Game g(KG_BRICKS);
  kg_bricks& b = g.s.bricks;
  EXPECT_EQ(b.bricks, 0xFFFF);
  EXPECT_EQ(b.vy, -12);
  EXPECT_TRUE(b.vx == 9 || b.vx == -9);
  // The ball waits on the paddle for 700 ms, following it.
  g.knobs[0] = 1000;
  g.run(50);
  EXPECT_EQ(b.x, 116 * 16);
  EXPECT_EQ(b.y, 880);
  // A ball inside a brick removes it and turns.
  b.serve = 0;
  b.x = 600 - 4;
  b.y = 280 + 12;
  b.vx = 4;
  b.vy = -12;
  b.step_time = g.now - 10;
  g.tick();
  EXPECT_EQ(b.bricks, 0xFFFF & ~(1u << 5));
  EXPECT_EQ(g.s.score, 1);
  EXPECT_EQ(b.vy, 12);
  EXPECT_NE(b.vx, 0);
  // The ceiling and the side walls.
  b.x = 2010;
  b.y = 150;
  b.vx = 9;
  b.vy = -12;
  b.step_time = g.now - 10;
  g.tick();
  EXPECT_EQ(b.x, 2016);
  EXPECT_EQ(b.vx, -9);
  EXPECT_EQ(b.y, 144);
  EXPECT_EQ(b.vy, 12);
  // Three balls lost end the game.
  for (int lost = 1; lost <= 3; lost++) {
    b.serve = 0;
    b.x = 0;
    b.y = 1035;
    b.vx = 1;
    b.vy = 12;
    b.step_time = g.now - 10;
    g.tick();
    EXPECT_EQ(g.s.lives, 3 - lost);
    EXPECT_EQ(g.s.phase, lost == 3 ? KG_OVER : KG_PLAYING);
    EXPECT_EQ(g.s.flash_kind, KG_FLASH_LOST);
  }
}

TEST(Bricks, ClearedWallServesFaster) {
  Game g(KG_BRICKS);
  kg_bricks& b = g.s.bricks;
  g.s.score = 20;
  b.bricks = 1u << 0;
  b.serve = 0;
  b.x = 100 - 4;
  b.y = 180 + 12;
  b.vx = 4;
  b.vy = -12;
  b.step_time = g.now - 10;
  g.tick();
  EXPECT_EQ(b.bricks, 0xFFFF);
  EXPECT_EQ(g.s.score, 21);
  int32_t c = (21 >> 3) + 9;
  EXPECT_TRUE(b.vx == c || b.vx == -c) << b.vx;
  EXPECT_EQ(b.vy, -(c + 3));
  EXPECT_EQ(b.y, 880);
}

TEST(Beat, GradesAndScore) {
  struct Case {
    int32_t error;  // press time minus note time
    uint16_t combo;
    uint8_t feedback;
    uint16_t points;
  };
  const Case cases[] = {{0, 0, KG_FB_PERFECT, 3},  {-60, 0, KG_FB_PERFECT, 3}, {61, 0, KG_FB_GREAT, 2},
                        {120, 0, KG_FB_GREAT, 2},  {-121, 0, KG_FB_GOOD, 1},   {180, 0, KG_FB_GOOD, 1},
                        {10, 9, KG_FB_PERFECT, 6}, {10, 39, KG_FB_PERFECT, 12}};
  for (const Case& c : cases) {
    Game g(KG_BEAT);
    kg_beat& b = g.s.beat;
    b.next = g.now + 100000;  // no notes of its own
    b.note[3] = {g.now - c.error, 2, 0};
    b.combo = c.combo;
    g.tick(1u << 14);
    EXPECT_EQ(g.s.fb_kind, c.feedback) << c.error;
    EXPECT_EQ(g.s.score, c.points) << c.error << " combo " << c.combo;
    EXPECT_EQ(b.combo, c.combo + 1);
    EXPECT_TRUE(b.note[3].done);
  }
}

TEST(Beat, MissesAndTheEnd) {
  Game g(KG_BEAT);
  kg_beat& b = g.s.beat;
  b.next = g.now + 100000;
  b.combo = 5;
  g.tick(1u << 12);  // a lane without a note
  EXPECT_EQ(b.misses, 1);
  EXPECT_EQ(b.combo, 0);
  EXPECT_EQ(g.s.fb_kind, KG_FB_MISS);
  b.note[0] = {g.now - 181, 1, 0};
  b.note[1] = {g.now + 30, 1, 0};  // the nearer note of the lane is hit
  b.note[2] = {g.now - 100, 1, 0};
  g.tick(1u << 13);
  EXPECT_TRUE(b.note[0].done);
  EXPECT_FALSE(b.note[2].done);
  EXPECT_TRUE(b.note[1].done);
  EXPECT_EQ(b.perfect, 1);
  EXPECT_EQ(b.great + b.good, 0);
  EXPECT_EQ(b.misses, 2);
  // A whole song: the notes come, pass unplayed, and the game ends after 40 s.
  Game song(KG_BEAT);
  song.run(45000);
  EXPECT_EQ(song.s.phase, KG_OVER);
  EXPECT_GT(song.s.beat.misses, 40);
  EXPECT_LT(song.s.beat.spacing, 600u);
  EXPECT_GE(song.s.beat.spacing, 400u);
}

TEST(Beat, NotesFallTowardTheBottomRow) {
  Game g(KG_BEAT);
  kg_beat& b = g.s.beat;
  b.next = g.now + 100000;
  b.start = g.now - 5;
  b.note[0] = {g.now + 1000, 3, 0};
  uint8_t leds[KG_LED_BYTES];
  kg_leds(&g.s, g.now, leds);  // o = 1300: row 2 from the bottom
  EXPECT_NE(leds[3 * (15 - 8)], 0);
  kg_leds(&g.s, g.now + 800, leds);  // o = 500: the bottom row, white
  EXPECT_EQ(leds[3 * 15], 255);
  EXPECT_EQ(leds[3 * 15 + 2], 255);
  EXPECT_TRUE(kg_column_busy(&g.s, 3, g.now + 1000, 600));
  EXPECT_TRUE(kg_column_busy(&g.s, 3, g.now + 1599, 600));
  EXPECT_FALSE(kg_column_busy(&g.s, 3, g.now + 1600, 600));
  EXPECT_FALSE(kg_column_busy(&g.s, 3, g.now + 999, 600));
  EXPECT_FALSE(kg_column_busy(&g.s, 2, g.now + 1000, 600));
}

// The pads that toggle a move on pad k.
uint16_t move(unsigned k) {
  uint16_t m = (uint16_t)(1u << k);
  if (k >= 4) m |= (uint16_t)(1u << (k - 4));
  if (k < 12) m |= (uint16_t)(1u << (k + 4));
  if (k % 4) m |= (uint16_t)(1u << (k - 1));
  if (k % 4 != 3) m |= (uint16_t)(1u << (k + 1));
  return m;
}

TEST(Lights, ParScoresThreeTimesTheLevel) {
  for (bool in_par : {true, false}) {
    Game g(KG_LIGHTS);
    kg_lights& l = g.s.lights;
    EXPECT_EQ(l.level, 1);
    EXPECT_EQ(l.par, 3);
    EXPECT_NE(l.lights, 0);
    // A known puzzle: pads 0, 5 and 10.
    l.lights = move(0) ^ move(5) ^ move(10);
    if (!in_par) {
      g.press(15);
      g.press(15);  // two wasted moves
    }
    g.press(0);
    g.press(5);
    g.press(10);
    EXPECT_EQ(l.lights, 0);
    EXPECT_EQ(g.s.score, in_par ? 3 : 1);
    EXPECT_EQ(g.s.fb_kind, KG_FB_CLEAR);
    g.press(1);  // ignored while CLEAR shows
    EXPECT_EQ(l.lights, 0);
    g.run(1200);
    EXPECT_EQ(l.level, 2);
    EXPECT_EQ(l.par, 4);
    EXPECT_EQ(l.moves, 0);
    EXPECT_NE(l.lights, 0);
  }
}

TEST(Lights, PuzzlesGrowToTenMoves) {
  Game g(KG_LIGHTS);
  kg_lights& l = g.s.lights;
  for (unsigned level = 1; level <= 9; level++) {
    ASSERT_EQ(l.level, level);
    EXPECT_EQ(l.par, level + 2 < 10 ? level + 2 : 10);
    l.lights = move(7);
    g.press(7);
    g.run(1200);
  }
  EXPECT_EQ(g.s.phase, KG_PLAYING);  // LIGHTS never ends
}

// What the screens show, as text rows of the frame ('#' lit).
std::string row_of(const ko_frame& f, int y) {
  std::string r;
  for (int x = 0; x < 128; x++) r += ((f.px[(y / 8) * 128 + x] >> (y & 7)) & 1) ? '#' : '.';
  return r;
}

bool same_text(const ko_frame& f, int column, int line, const char* text) {
  ko_frame t;
  std::memset(&t, 0, sizeof t);
  ko_text(&t, column, line, text, false);
  for (int k = 0; k < 6 * (int)std::strlen(text); k++)
    if (f.px[line * 128 + 6 * column + k] != t.px[line * 128 + 6 * column + k]) return false;
  return true;
}

TEST(GameScreens, ReadyOverAndPlaying) {
  kg_state s;
  kg_init(&s);
  kg_start(&s, KG_BEAT, 0);
  ko_frame f;
  std::memset(&f, 0, sizeof f);
  kg_render(&s, &f, 0);
  EXPECT_TRUE(same_text(f, 1, 5, "hit the bottom row"));
  EXPECT_EQ(f.changed, 1);

  s.phase = KG_OVER;
  s.score = 15;
  s.best[KG_BEAT] = 15;
  s.beat.perfect = 4;
  s.beat.great = 3;
  s.beat.good = 2;
  s.beat.misses = 7;
  std::memset(&f, 0, sizeof f);
  kg_render(&s, &f, 0);
  EXPECT_TRUE(same_text(f, 1, 5, "new best"));
  EXPECT_TRUE(same_text(f, 1, 6, "P4 G3 g2 miss 7"));
  EXPECT_TRUE(same_text(f, 0, 7, "back"));
  EXPECT_TRUE(same_text(f, 16, 7, "again"));

  Game w(KG_WHACK);
  w.s.whack.next = w.now + 100000;
  w.s.score = 42;
  w.s.whack.combo = 12;
  w.s.whack.end = w.now + 29100;
  std::memset(&f, 0, sizeof f);
  kg_render(&w.s, &f, w.now);
  EXPECT_TRUE(same_text(f, 0, 0, "WHACK"));
  EXPECT_TRUE(same_text(f, 17, 0, "29.1"));
  EXPECT_TRUE(same_text(f, 13, 5, "12 combo"));
  // The time bar: 29100 ms of 30000 left.
  EXPECT_EQ(row_of(f, 55).find_last_of('#'), (size_t)(6 + 29100 * 116 / 30000 - 1));

  Game l(KG_LIGHTS);
  l.s.lights.lights = 1;
  l.s.lights.moves = 12;
  std::memset(&f, 0, sizeof f);
  kg_render(&l.s, &f, l.now);
  // Too long for the room left of the grid: on two lines.
  EXPECT_TRUE(same_text(f, 0, 4, "moves 12"));
  EXPECT_TRUE(same_text(f, 0, 5, "par 3"));
  EXPECT_EQ(row_of(f, 26).substr(86, 7), "#######");
  EXPECT_EQ(row_of(f, 28).substr(95, 7), "#.....#");
}

}  // namespace
