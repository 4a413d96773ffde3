// Host-link behaviour that needs the unit's own side: the on-unit answer to a
// confirmation, calibration sampling, overrides, the event queue, the host panel,
// previews and deferred setting writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kc_write.h"
#include "kd_state.h"
#include "ks_slots.h"

namespace {

// Models NOR flash in RAM behind the two callbacks a ks_flash takes. Erasing sets one whole sector
// to 0xFF, and programming can only clear bits. The void pointer each callback receives is the
// Flash itself, which SetUp hands over as the last member of the backend.
struct Flash {
  // Starts fully erased, so a new fixture finds no stored text in it and the unit comes up on its
  // factory text.
  std::vector<uint8_t> mem = std::vector<uint8_t>(KS_FLASH_SIZE, 0xFF);
  static int erase(void* u, uint32_t off) {
    auto* f = static_cast<Flash*>(u);
    std::memset(&f->mem[off], 0xFF, KS_SECTOR_SIZE);
    return 1;
  }
  static int program(void* u, uint32_t off, const uint8_t* page) {
    auto* f = static_cast<Flash*>(u);
    // The AND is what makes this behave like flash: programming 0x0F over 0xF0 leaves 0x00 instead
    // of 0x0F. A store that programs a page without erasing it first therefore reads back damaged
    // data, where a plain copy would hide the missing erase.
    for (uint32_t i = 0; i < KS_PAGE_SIZE; i++) f->mem[off + i] &= page[i];
    return 1;
  }
};

// A reply's payload, as far as its length goes.
std::vector<uint8_t> bytes_of(const kp_packet& r) {
  return std::vector<uint8_t>(r.payload, r.payload + r.len);
}

std::string factory() {
  // The buffer is far larger than the text and is cut to the length the writer returns. Without
  // that cut the trailing zero bytes would be counted in the size and the CRC of each transfer.
  std::string buf(200000, '\0');
  buf.resize(kc_write_factory_text(buf.data(), buf.size()));
  return buf;
}

std::string replaced(const std::string& from, const std::string& to) {
  std::string t = factory();
  // Changes the first occurrence and nothing else. If the factory text no longer contains `from`,
  // find gives npos and replace throws std::out_of_range, so a renamed setting stops the test
  // instead of quietly sending the factory text. The result may have another length, so size and
  // CRC must be taken from the returned string.
  return t.replace(t.find(from), from.size(), to);
}

// The fixture runs a whole unit in memory: Flash under the slot store, the slot store under
// kd_state. Tests send requests with req, which takes no time, and let time pass with run, which
// sends no requests, so the two can be combined to the millisecond. State that no reply shows is
// read straight from s.
struct Unit : ::testing::Test {
  Flash flash;
  ks_flash backend{};
  ks_slots slots{};
  // Held by pointer so that a derived fixture can replace the unit in the middle of a test. No
  // zeroing is asked for here; the starting state comes from kd_init and kd_load in SetUp.
  // TearDown frees whichever unit is current.
  kd_state* s = new kd_state;
  uint32_t now = 0;
  uint8_t seq = 0;

  void SetUp() override {
    // The order matters: the backend needs the address of the memory, the slots need the backend,
    // and kd_load reads through the store that kd_init was given. The backend points into
    // flash.mem, so the vector must keep its size for as long as the unit lives.
    backend = ks_flash{flash.mem.data(), Flash::erase, Flash::program, &flash};
    ks_slots_init(&slots, &backend);
    kd_init(s, nullptr, nullptr, &ks_slots_store, &slots, 0);
    kd_load(s);
  }
  void TearDown() override { delete s; }

  // Sends one request straight into kd_handle and returns the reply. The payload is copied without
  // a length check, so it must fit the packet. The return value of kd_handle, which tells whether
  // a reply is to be sent, is dropped here; a test that needs it calls kd_handle itself.
  kp_packet req(uint8_t cmd, std::vector<uint8_t> payload = {}) {
    kp_packet q{};
    q.cmd = cmd;
    q.seq = ++seq;
    q.len = (uint8_t)payload.size();
    if (!payload.empty()) std::memcpy(q.payload, payload.data(), payload.size());
    kp_packet r{};
    kd_handle(s, &q, &r);
    return r;
  }
  // Builds the two 32-bit arguments many requests start with, in the byte order of the machine
  // running the test. The protocol is little-endian, so this fits a little-endian host: u32s(100,
  // 0) gives 64 00 00 00 00 00 00 00 in hex.
  static std::vector<uint8_t> u32s(uint32_t a, uint32_t b) {
    std::vector<uint8_t> v(8);
    std::memcpy(v.data(), &a, 4);
    std::memcpy(v.data() + 4, &b, 4);
    return v;
  }
  // Sends a text as a host write and answers the commit reply.
  kp_packet write(const std::string& t) {
    // The length and CRC announced here cover the whole text, and the commit checks the received
    // bytes against them. The first reply with a nonzero status ends the transfer and is returned,
    // so a caller sees the refusal itself and not a later error that follows from it.
    kp_packet r = req(KP_CMD_CONFIG_WRITE_BEGIN, u32s((uint32_t)t.size(), kp_crc32(t.data(), t.size())));
    if (r.status) return r;
    // A chunk is a 4-byte offset, a count byte and up to 55 bytes of text, at most 60 bytes in
    // all. A text of 130 bytes goes out at offsets 0, 55 and 110, the last chunk carrying 20
    // bytes.
    for (uint32_t off = 0; off < t.size(); off += 55) {
      uint8_t n = (uint8_t)std::min<size_t>(55, t.size() - off);
      std::vector<uint8_t> p(5 + n);
      std::memcpy(p.data(), &off, 4);
      p[4] = n;
      std::memcpy(p.data() + 5, t.data() + off, n);
      r = req(KP_CMD_CONFIG_WRITE_CHUNK, p);
      if (r.status) return r;
    }
    return req(KP_CMD_CONFIG_COMMIT);
  }
  // Advances the clock one millisecond at a time with all four faders at the same reading and the
  // knobs at 0. The service runs when the clock is a multiple of 5, so what it does can come up to
  // 4 ms late. The time-out tests that expect an exact millisecond start from a multiple of 5 for
  // this reason.
  void run(uint32_t ms, uint16_t fader = 0) {
    uint16_t f[4] = {fader, fader, fader, fader}, k[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < ms; i++) {
      now++;
      kd_tick(s, now, f, k);
      if (now % 5 == 0) kd_service(s, now);
    }
  }
  std::string stored_text() {
    size_t len = 0;
    const uint8_t* t = kd_text(s, &len);
    // Copies the text out, so the string stays valid when a later write moves or replaces what
    // kd_text points to.
    return std::string((const char*)t, len);
  }
  // Empties the queue while reading it, oldest event first. A second call returns just what was
  // queued since the first, so a test that wants to look at the events twice has to keep the
  // result.
  std::vector<std::vector<uint8_t>> events() {
    std::vector<std::vector<uint8_t>> v;
    kp_packet e;
    while (kd_pop_event(s, &e)) v.emplace_back(e.payload, e.payload + e.len);
    return v;
  }
};

// The capability word is made of the header's named bits, so the host's reading of a bit by its name is the
// unit's meaning; the word the unit has always sent stays the same.
TEST_F(Unit, CapabilityWordIsMadeOfNamedBits) {
  const uint32_t always = KP_CAP_CC14 | KP_CAP_CALIBRATION | KP_CAP_OLED_HOST | KP_CAP_BOOTSEL | KP_CAP_USB_CC |
                          KP_CAP_CONFIG_MAX32 | KP_CAP_OLED_BITMAP | KP_CAP_PREVIEW | KP_CAP_RESERVED |
                          KP_CAP_LED_FRAME | KP_CAP_PRESET_SELECT | KP_CAP_CONFIRM;
  // The fixed value pins the numbers behind the names. Twelve names make twelve set bits and leave
  // bits 0, 1, 6 and 11 clear, so moving one of these names to a clear bit fails here even though
  // the comparison by name below would still pass.
  EXPECT_EQ(always, 0xF7BCu);
  struct Case {
    uint8_t keyboard;
    uint8_t adc;
    uint32_t flags;
  };
  const Case cases[] = {
      {0, 0, always},
      {1, 0, always | KP_CAP_KEYBOARD},
      {0, 1, always | KP_CAP_ADC_CAPTURE},
      {1, 1, always | KP_CAP_KEYBOARD | KP_CAP_ADC_CAPTURE},
  };
  for (const Case& c : cases) {
    s->keyboard_enabled = c.keyboard;
    s->adc_capture_available = c.adc;
    const kp_packet r = req(KP_CMD_GET_CAPABILITIES);
    ASSERT_EQ(r.status, KP_OK);
    uint32_t flags = 0;
    // The flags sit in bytes 12 to 15, low byte first. They are put together with shifts, so this
    // check does not depend on the byte order of the test machine.
    for (int i = 0; i < 4; i++) flags |= (uint32_t)r.payload[12 + i] << (8 * i);
    EXPECT_EQ(flags, c.flags) << int(c.keyboard) << int(c.adc);
  }
}

// A store larger than the 16-bit field of the capabilities saturates it; the text limit is the smaller of
// the store and the largest text.
TEST_F(Unit, CapabilitiesCutTheStoreSizeToTheirFields) {
  // Static because the capacity callback is a plain function pointer: the lambda may not capture,
  // but it can still reach a static variable. The loop changes the value between requests, and the
  // unit must ask the store again each time for the rows to pass.
  static uint32_t size;
  ks_store store = ks_slots_store;
  store.capacity = [](void*) { return size; };
  s->store = &store;
  const struct {
    uint32_t capacity, field, text;
  } cases[] = {
      {0xFFFF, 0xFFFF, 0xFFFF},
      {0x10000, 0xFFFF, 0x10000},
      {KD_TEXT_MAX, 0xFFFF, KD_TEXT_MAX},
      {KD_TEXT_MAX + 1, 0xFFFF, KD_TEXT_MAX},
  };
  for (const auto& c : cases) {
    size = c.capacity;
    const kp_packet r = req(KP_CMD_GET_CAPABILITIES);
    ASSERT_EQ(r.status, KP_OK);
    EXPECT_EQ(uint32_t(r.payload[10] | r.payload[11] << 8), c.field) << c.capacity;
    EXPECT_EQ(std::vector<uint8_t>(r.payload + 16, r.payload + 20), std::vector<uint8_t>(4, 0)) << "reserved";
    uint32_t text = 0;
    for (int i = 0; i < 4; i++) text |= (uint32_t)r.payload[20 + i] << (8 * i);
    EXPECT_EQ(text, c.text) << c.capacity;
  }
}

// Version and status replies byte for byte: a serial of the full width keeps every character.
TEST_F(Unit, VersionAndStatusReplies) {
  std::strcpy(s->serial, "0123456789ABCDEF");
  s->hw_revision = 7;
  // The expected reply is six leading bytes, then 16 bytes of serial and 16 of model with no
  // terminator between them. The serial fills its field completely, so code that reserves a byte
  // for a terminator would lose the F. The model array is zero-filled after its text, and the
  // padding is compared too.
  std::vector<uint8_t> version = {2, 1, 4, 1, 7, 0};
  version.insert(version.end(), s->serial, s->serial + 16);
  const char model[16] = "OSWK-0002";
  version.insert(version.end(), model, model + 16);
  kp_packet r = req(KP_CMD_GET_VERSION);
  ASSERT_EQ(r.status, KP_OK);
  EXPECT_EQ(bytes_of(r), version);

  // The bytes within each multi-byte value differ, so a swapped byte order cannot go unnoticed:
  // 0x01020304 must appear as 04 03 02 01 and the budget 0x0A0B as 0B 0A. The fields are set
  // directly because no request or tick is needed to bring them about.
  s->now = 0x01020304;
  s->usb_cc = 2;
  s->led_budget_ma = 0x0A0B;
  s->lock_owner = 1;
  s->live.active_preset = 5;
  const uint32_t crc = s->stored_crc, len = s->stored_len;
  ASSERT_GT(len, 0u);
  std::vector<uint8_t> status = {5, KD_IDLE, 1, 0};
  for (uint32_t v : {crc, len, 0x01020304u})
    for (int i = 0; i < 4; i++) status.push_back(uint8_t(v >> (8 * i)));
  status.insert(status.end(), {2, 0x0B, 0x0A});
  r = req(KP_CMD_GET_STATUS);
  ASSERT_EQ(r.status, KP_OK);
  EXPECT_EQ(bytes_of(r), status);
}

TEST_F(Unit, KeyboardWriteConfirmedOnTheUnitCommitsAndReenumerates) {
  std::string kb = replaced("keyboard_enabled = false", "keyboard_enabled = true");
  kp_packet r = write(kb);
  ASSERT_EQ(r.status, KP_PENDING);
  EXPECT_EQ(r.payload[0], 1);
  // Twice the five seconds after which an idle write is normally abandoned. The question holds the
  // transfer open, since giving it up would leave the user's answer with nothing to commit.
  run(10000);  // the write does not time out while the user decides
  EXPECT_EQ(s->transfer_state, KD_CONFIG_WRITE);
  // The commit happens inside this call, not in a later request. The CONFIRM request that follows
  // merely reads the outcome, and it still gets it after the question has been settled.
  kd_confirm_answer(s, true);
  r = req(KP_CMD_CONFIRM);
  ASSERT_EQ(r.status, KP_OK);
  EXPECT_EQ(std::vector<uint8_t>(r.payload, r.payload + 6), (std::vector<uint8_t>{2, 1, 0, 0, 0, 1}));
  EXPECT_EQ(s->stored_len, kb.size());
  EXPECT_TRUE(s->live.keyboard_enabled);
  auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  // The order is part of the contract: the question being raised (state 1), then the notice of the
  // re-enumeration, then the answer (state 2). Both events of type 7 carry the state and the
  // action, here 1 for the keyboard.
  EXPECT_EQ(ev[0], (std::vector<uint8_t>{7, 1, 1}));
  EXPECT_EQ(ev[1], (std::vector<uint8_t>{5}));
  EXPECT_EQ(ev[2], (std::vector<uint8_t>{7, 2, 1}));
  // The restart waits 600 ms so the reply and events can leave first.
  run(600);
  // The wait is strictly longer than 600 ms: at exactly 600 nothing is handed out, and one
  // millisecond later the restart is.
  EXPECT_EQ(kd_take_reboot(s), 0u);
  run(1);
  EXPECT_EQ(kd_take_reboot(s), 1u);
}

TEST_F(Unit, KeyboardWriteCancelledOnTheUnitLeavesTheStoredText) {
  uint32_t before = s->stored_crc;
  ASSERT_EQ(write(replaced("keyboard_enabled = false", "keyboard_enabled = true")).status, KP_PENDING);
  kd_confirm_answer(s, false);
  EXPECT_EQ(s->confirm.state, KD_CONFIRM_CANCELLED);
  EXPECT_EQ(s->transfer_state, KD_IDLE);
  EXPECT_EQ(s->stored_crc, before);
  // Cancelling closed the transfer together with the question, so there is no write left to
  // commit. A host that wants the change must start again with a new begin.
  EXPECT_EQ(req(KP_CMD_CONFIG_COMMIT).status, KP_BAD_STATE);
}

// The request's first byte picks the group of controls and the second is a mask of channels, so
// {0, 1} calibrates the first fader alone. run moves all four faders alike, which means that
// nothing but the mask keeps the other channels out of the result.
TEST_F(Unit, CalibrationOfASweptFaderIsSavedIntoTheText) {
  ASSERT_EQ(req(KP_CMD_CAL_START, {0, 1}).status, KP_OK);
  run(100, 100);
  // Moves from 100 to 3900 in 100 steps of 38 counts. The 100 ms rests before and after give both
  // ends well over the 50 held samples that a channel needs to be reported as ready.
  for (uint16_t v = 100; v <= 3900; v += 38) run(1, v);
  run(100, 3900);
  kp_packet poll = req(KP_CMD_CAL_POLL);
  ASSERT_EQ(poll.len, 28);
  EXPECT_EQ(poll.payload[2], 1);  // channel 1 ready
  EXPECT_EQ(poll.payload[14] | poll.payload[15] << 8, 0) << "a channel with no reading yet shows no minimum";
  kp_packet stop = req(KP_CMD_CAL_STOP, {1});
  ASSERT_EQ(stop.status, KP_OK);
  // The first byte of a stop reply is a mask of the channels whose sweep was refused; 0 means that
  // all the requested ones were taken. The second half of this test gets 2, the bit of the second
  // fader, with the mask built the same way as in the start request.
  EXPECT_EQ(stop.payload[0], 0);
  EXPECT_TRUE(s->live.fader_cal[0].valid);
  EXPECT_EQ(s->live.fader_cal[0].raw_min, 100);
  EXPECT_EQ(s->live.fader_cal[0].raw_max, 3900);
  std::string text = stored_text();
  // Looks in the stored text and not just in the live settings, because a calibration that lived
  // in memory alone would be gone after a restart.
  EXPECT_NE(text.find("raw_min = 100"), std::string::npos);

  // A sweep of 1,500 counts is not enough.
  ASSERT_EQ(req(KP_CMD_CAL_START, {0, 2}).status, KP_OK);
  run(100, 1000);
  run(100, 2500);
  stop = req(KP_CMD_CAL_STOP, {1});
  EXPECT_EQ(stop.payload[0], 2);
}

TEST_F(Unit, HostStartedCalibrationEndsAfter15SecondsWithoutRequests) {
  ASSERT_EQ(req(KP_CMD_CAL_START, {1, 15}).status, KP_OK);
  run(14999);
  EXPECT_EQ(s->transfer_state, KD_CALIBRATING);
  // The clock stands at 15000 after this step, a multiple of 5, so the service runs in exactly
  // this millisecond. run sends no requests, and the start request is therefore the last one the
  // time-out counts from.
  run(1);
  EXPECT_EQ(s->transfer_state, KD_IDLE);
  ASSERT_TRUE(kd_cal_start(s, 0, 1));  // from the menu: no time-out
  run(20000);
  EXPECT_EQ(s->transfer_state, KD_CALIBRATING);
}

// What a run of INPUT_INJECT requests leaves: raw readings, key bits over the physical ones (keys 0 and 1
// held on the unit) and the two buttons (both held).
TEST_F(Unit, InjectedInputsOverrideWhatTheyName) {
  using P = std::vector<uint8_t>;
  const struct Case {
    const char* what;
    std::vector<P> requests;
    uint8_t last_status;
    uint16_t raw0, raw4;  // fader 1 and knob 1 after applying over 100 and 200
    uint32_t keys;
    uint8_t left, right;
  } cases[] = {
      {"a fader and a knob at their values", {{0, 0, 0x10, 0x00}, {1, 0, 0x20, 0x00}}, KP_OK, 16, 32, 0b11, 1, 1},
      {"a key pressed, one released, one let go", {{2, 5, 1, 0}, {2, 0, 0, 0}, {2, 1, 0xFF, 0xFF}}, KP_OK, 100, 200,
       0b100010, 1, 1},
      {"a held key pressed, then let go", {{2, 1, 1, 0}, {2, 1, 0xFF, 0xFF}}, KP_OK, 100, 200, 0b11, 1, 1},
      {"a key pressed, then released", {{2, 5, 1, 0}, {2, 5, 0, 0}}, KP_OK, 100, 200, 0b11, 1, 1},
      {"a key released, then pressed", {{2, 2, 0, 0}, {2, 2, 1, 0}}, KP_OK, 100, 200, 0b111, 1, 1},
      {"the buttons set", {{3, 0, 0, 0}, {3, 1, 0, 0}}, KP_OK, 100, 200, 0b11, 0, 0},
      {"a button let go again", {{3, 1, 0, 0}, {3, 1, 0xFF, 0xFF}}, KP_OK, 100, 200, 0b11, 1, 1},
      {"a button value of 2", {{3, 0, 2, 0}}, KP_OUT_OF_RANGE, 100, 200, 0b11, 1, 1},
      {"end all", {{0, 0, 0x10, 0x00}, {2, 5, 1, 0}, {3, 0, 0, 0}, {0xFF}}, KP_OK, 100, 200, 0b11, 1, 1},
      {"one other byte is not end all", {{0, 0, 0x10, 0x00}, {0xFE}}, KP_BAD_LENGTH, 16, 200, 0b11, 1, 1},
      {"an empty request", {{0, 0, 0x10, 0x00}, {}}, KP_BAD_LENGTH, 16, 200, 0b11, 1, 1},
      {"three bytes", {{0, 0, 0x10}}, KP_BAD_LENGTH, 100, 200, 0b11, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kd_inject_release(s);
    uint8_t status = KP_OK;
    // Just the status of the last request is kept. The refused rows rely on the earlier requests
    // of the same row staying in effect, for example fader 1 still at 16 after a request of wrong
    // length.
    for (const P& p : c.requests) status = req(KP_CMD_INPUT_INJECT, p).status;
    EXPECT_EQ(status, c.last_status);
    // Applying writes into these arrays, so each row needs new ones. Indexes 0 to 3 are the faders
    // and 4 to 7 the knobs; 100 and 200 differ so that an override landing in the wrong group
    // shows.
    uint16_t raw[8] = {100, 100, 100, 100, 200, 200, 200, 200};
    uint32_t keys = 0b11;
    kd_inject_apply(s, raw, &keys, now);
    EXPECT_EQ(raw[0], c.raw0);
    EXPECT_EQ(raw[4], c.raw4);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(kd_inject_button(s, 0, 1), c.left);
    EXPECT_EQ(kd_inject_button(s, 1, 1), c.right);
  }
  // An injected press takes the key from the unit's own switch until it is let go.
  kd_inject_release(s);
  ASSERT_EQ(req(KP_CMD_INPUT_INJECT, {2, 5, 1, 0}).status, KP_OK);
  EXPECT_TRUE(kd_inject_overrides_key(s, 5));
  EXPECT_FALSE(kd_inject_overrides_key(s, 4));
  ASSERT_EQ(req(KP_CMD_INPUT_INJECT, {2, 5, 0xFF, 0xFF}).status, KP_OK);
  EXPECT_FALSE(kd_inject_overrides_key(s, 5));
}

// A new run of injections after the last one expired starts clean: nothing of the old run stays.
TEST_F(Unit, ANewInjectionRunForgetsTheOldOne) {
  ASSERT_EQ(req(KP_CMD_INPUT_INJECT, {2, 5, 1, 0}).status, KP_OK);
  uint16_t raw[8] = {};
  uint32_t keys = 0;
  kd_inject_apply(s, raw, &keys, now + 30000);  // expired
  ASSERT_FALSE(s->inject.active);
  // Puts a mark into the expired record that a new run has to wipe. The readings and key bits
  // start at zero, so anything that survives from the old run would show up as a set bit in keys.
  s->inject.key_set = 1u << 7;  // left over in the record
  ASSERT_EQ(req(KP_CMD_INPUT_INJECT, {0, 0, 5, 0}).status, KP_OK);
  kd_inject_apply(s, raw, &keys, now + 1);
  EXPECT_EQ(keys, 0u);
}

TEST_F(Unit, InjectedInputsExpire30SecondsAfterTheLastRequest) {
  ASSERT_EQ(req(KP_CMD_INPUT_INJECT, {0, 1, 0x34, 0x02}).status, KP_OK);
  ASSERT_EQ(req(KP_CMD_INPUT_INJECT, {2, 5, 1, 0}).status, KP_OK);
  EXPECT_EQ(req(KP_CMD_INPUT_INJECT, {0, 0, 0x00, 0x10}).status, KP_OUT_OF_RANGE);  // 4096
  uint16_t raw[8] = {};
  uint32_t keys = 1;
  // Passes the time directly instead of running the clock: 29,999 ms after the last request is the
  // last moment at which the overrides still hold. Injected keys are merged with the physical
  // ones, so key 0 stays set beside key 5.
  kd_inject_apply(s, raw, &keys, now + 29999);
  EXPECT_EQ(raw[1], 0x0234);
  EXPECT_EQ(keys, 1u | (1u << 5));
  ASSERT_EQ(req(KP_CMD_INPUT_INJECT, {0, 1, 0xFF, 0xFF}).status, KP_OK);  // releases just that one
  // The array still holds the injected 0x0234 from the call before. Writing 7 first makes the
  // check meaningful, since an override that was not released would replace it.
  raw[1] = 7;
  kd_inject_apply(s, raw, &keys, now + 100);
  EXPECT_EQ(raw[1], 7);
  kd_inject_apply(s, raw, &keys, now + 30000);
  EXPECT_FALSE(s->inject.active);
}

TEST_F(Unit, FullEventQueueDropsMovementsButKeepsStateChanges) {
  ASSERT_EQ(req(KP_CMD_PING, {'E', 'V', 3}).status, KP_OK);
  // Eight movements fill the queue, with the values 0 to 7. The ninth, with value 99, finds no
  // room and is thrown away. The preset change that follows has to get in, so the movement with
  // value 0 makes way for it.
  for (int i = 0; i < 8; i++) kd_note_control(s, 0, 1, (uint16_t)i);
  kd_note_control(s, 0, 1, 99);             // dropped
  ASSERT_EQ(req(KP_CMD_PRESET_SELECT, {4}).status, KP_OK);  // evicts the oldest
  auto ev = events();
  ASSERT_EQ(ev.size(), 8u);
  // Byte 3 of a movement event is the low byte of its value. Seeing 1 here shows that the oldest
  // event was removed, and the length of 8 shows that nothing else was.
  EXPECT_EQ(ev[0][3], 1);  // the first movement is gone
  EXPECT_EQ(ev[7], (std::vector<uint8_t>{2, 4}));

  ASSERT_EQ(req(KP_CMD_PING, {'E', 'V', 1}).status, KP_OK);
  // The tag value 1 leaves ordinary control events on and the flagged ones off, so a flagged note
  // must queue nothing although control events as such are enabled.
  kd_note_control_flags(s, 0, 1, 5, 127, 0, 1);
  EXPECT_TRUE(events().empty());  // flagged events off
}

TEST_F(Unit, OledTextLines) {
  struct Case {
    std::vector<uint8_t> payload;
    std::string line;
  } cases[] = {
      {{0, 25, 0, 'X'}, ""},
      {{1, 0, 0, 'A', 9, 'B'}, "A?B"},
      {{2, 0, 0, 'A', 'B', ' ', ' ', ' '}, "AB"},
      {{3, 18, 0, '1', '2', '3', '4', '5'}, "                  123"},
  };
  for (auto& c : cases) {
    ASSERT_EQ(req(KP_CMD_OLED_TEXT, c.payload).status, KP_OK);
    EXPECT_EQ(std::string(s->panel.lines[c.payload[0]]), c.line);
  }
  EXPECT_TRUE(s->panel.active);
  ASSERT_EQ(req(KP_CMD_OLED_TEXT, {0, 0, 3, 'Z'}).status, KP_OK);  // inverted, lines below emptied
  EXPECT_EQ(s->panel.inverted & 1, 1);
  EXPECT_EQ(std::string(s->panel.lines[3]), "");
  // The bitmap ends at offset 1024 (0x0400). A request that starts there without data reaches
  // nothing beyond the end and is taken; one byte of data would land past it and is refused.
  EXPECT_EQ(req(KP_CMD_OLED_BITMAP, {0, 0x00, 0x04}).status, KP_OK);
  EXPECT_EQ(req(KP_CMD_OLED_BITMAP, {0, 0x00, 0x04, 1}).status, KP_OUT_OF_RANGE);
}

TEST_F(Unit, PreviewKeepsPrefixAndTailOfTheLastAppliedText) {
  std::string a = replaced("name = \"KORVEN\"", "name = \"AAAAAA\"");
  // Sends the middle of the text alone: the chunks run from the end of the kept prefix to the
  // start of the kept tail, with offsets counted in the new text. Length and CRC still describe
  // the whole text, so a kept part joined in the wrong place fails at the apply.
  auto send = [&](const std::string& t, uint32_t keep_prefix, uint32_t keep_tail) {
    auto p = u32s((uint32_t)t.size(), kp_crc32(t.data(), t.size()));
    if (keep_prefix || keep_tail) {
      auto k = u32s(keep_prefix, keep_tail);
      p.insert(p.end(), k.begin(), k.end());
    }
    kp_packet r = req(KP_CMD_PREVIEW_BEGIN, p);
    if (r.status) return r;
    for (uint32_t off = keep_prefix; off < t.size() - keep_tail; off += 55) {
      uint8_t n = (uint8_t)std::min<size_t>(55, t.size() - keep_tail - off);
      std::vector<uint8_t> c(5 + n);
      std::memcpy(c.data(), &off, 4);
      c[4] = n;
      std::memcpy(c.data() + 5, t.data() + off, n);
      r = req(KP_CMD_PREVIEW_CHUNK, c);
      if (r.status) return r;
    }
    return req(KP_CMD_PREVIEW_APPLY, {3});
  };
  EXPECT_EQ(send(a, 100, 50).status, KP_OUT_OF_RANGE);  // nothing applied yet
  ASSERT_EQ(send(a, 0, 0).status, KP_OK);
  EXPECT_STREQ(s->live.name, "AAAAAA");
  EXPECT_EQ(s->live.active_preset, 3);
  // This text is four bytes shorter than the one applied before, so the kept 50-byte tail starts
  // four bytes earlier in the new text. The tail has to be taken from the end of the old text, not
  // from the same offset.
  std::string b = replaced("name = \"KORVEN\"", "name = \"BB\"");
  ASSERT_EQ(send(b, 100, 50).status, KP_OK);
  EXPECT_STREQ(s->live.name, "BB");
  // The stored text is untouched; ending the preview brings it back.
  ASSERT_EQ(req(KP_CMD_PREVIEW_END).status, KP_OK);
  EXPECT_STREQ(s->live.name, "KORVEN");
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  // The second byte tells why the preview ended: 0 for a request of the host, as here, and 1 when
  // it timed out.
  EXPECT_EQ(ev.back(), (std::vector<uint8_t>{6, 0}));
}

TEST_F(Unit, BrightnessChangesOnTheUnitFollowTheIdleLevel) {
  ASSERT_EQ(s->live.brightness, 60);
  ASSERT_EQ(s->live.idle_brightness, 60);
  kd_set_brightness(s, 30);
  // The idle level follows the brightness downwards but does not rise above the saved idle level:
  // at 30 it drops to 30, at 80 it returns to 60 and not to 80, and at 50 it settles at 50. The
  // saved 60 has to stay untouched, or the way back up would be lost.
  EXPECT_EQ(s->live.idle_brightness, 30);
  kd_set_brightness(s, 80);
  EXPECT_EQ(s->live.idle_brightness, 60);
  kd_set_brightness(s, 30);
  kd_set_brightness(s, 50);
  EXPECT_EQ(s->live.idle_brightness, 50);
  EXPECT_EQ(s->saved_idle_brightness, 60);
  // Written after 2 s and 5 s of quiet, in one flash write.
  uint32_t stored = s->stored_crc;
  run(6000);
  EXPECT_NE(s->stored_crc, stored);
  EXPECT_EQ(s->deferred_count, 0);
  std::string text = stored_text();
  EXPECT_NE(text.find("brightness = 50"), std::string::npos);
}

TEST_F(Unit, AdcCaptureOnceConversionsArrive) {
  EXPECT_EQ(req(KP_CMD_ADC_CAPTURE, {0, 0, 1}).status, KP_NOT_SUPPORTED);
  s->adc_capture_available = 1;
  // The first byte chooses the form: 0 starts a capture, 1 reads samples, 2 stops, and 3 or more
  // is refused. The count is 16 bits, low byte first, so 0x01, 0x10 means 4097, one more than the
  // buffer holds.
  EXPECT_EQ(req(KP_CMD_ADC_CAPTURE, {0, 0x01, 0x10}).status, KP_OUT_OF_RANGE);  // 4097
  EXPECT_EQ(req(KP_CMD_ADC_CAPTURE, {0, 0x00, 0x10}).status, KP_OK);             // 4096
  kp_packet r = req(KP_CMD_ADC_CAPTURE, {0, 40, 0});
  ASSERT_EQ(r.status, KP_OK);
  EXPECT_EQ(std::vector<uint8_t>(r.payload, r.payload + r.len),
            (std::vector<uint8_t>{40, 0, 0xF0, 0x6E, 0, 0, 8, 4}));  // 28,400 ns per conversion
  std::vector<kadc_word> words;
  // Feeds 40 conversions whose values all differ, going down through the channels from 7 to 0. A
  // read that starts at the wrong sample therefore returns a value that cannot match by chance.
  for (unsigned i = 0; i < 40; i++) words.push_back(kadc_make(7 - i % 8, 100 + i));
  kadc_capture_feed(&s->capture, words.data(), (unsigned)words.size(), 40);
  const kadc_capture& c = s->capture;
  ASSERT_GT(c.count, 30);
  r = req(KP_CMD_ADC_CAPTURE, {1, 30, 0});
  ASSERT_EQ(r.status, KP_OK);
  EXPECT_EQ(r.payload[0], c.state);
  uint16_t count = 0, offset = 0, first = 0;
  std::memcpy(&count, r.payload + 4, 2);
  std::memcpy(&offset, r.payload + 6, 2);
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(offset, 30);
  // A reply carries up to 25 samples, and fewer when the capture ends sooner. At most 40 samples
  // exist here, so from offset 30 it is the end of the capture that limits the answer. The samples
  // begin at the odd offset 9, which is why they are copied out and not read through a pointer.
  EXPECT_EQ(r.payload[8], std::min(25, c.count - 30));
  std::memcpy(&first, r.payload + 9, 2);
  EXPECT_EQ(first, c.samples[30]);
  EXPECT_EQ(req(KP_CMD_ADC_CAPTURE, {1, (uint8_t)(c.count + 1), 0}).status, KP_OUT_OF_RANGE);
  EXPECT_EQ(req(KP_CMD_ADC_CAPTURE, {2}).payload[0], KADC_IDLE);  // a running capture stops
  EXPECT_EQ(req(KP_CMD_ADC_CAPTURE, {3}).status, KP_OUT_OF_RANGE);
}

TEST_F(Unit, OffsetChecksUse64BitArithmetic) {
  std::string t = factory();
  // Changes one byte so that the CRC differs from that of the stored text. A write announcing the
  // stored length and CRC is handled as a rewrite that leaves the store alone, and the checks
  // below are meant for a real one.
  t[40] = '#';
  ASSERT_EQ(req(KP_CMD_CONFIG_WRITE_BEGIN, u32s((uint32_t)t.size(), kp_crc32(t.data(), t.size()))).status, KP_OK);
  std::vector<uint8_t> first = {0, 0, 0, 0, 10};
  first.insert(first.end(), t.begin(), t.begin() + 10);
  ASSERT_EQ(req(KP_CMD_CONFIG_WRITE_CHUNK, first).status, KP_OK);
  // In 32 bits 0xFFFFFFFF + 5 wraps to 4, inside what was received: it would pass as a repeat.
  std::vector<uint8_t> chunk = {0xFF, 0xFF, 0xFF, 0xFF, 5, 1, 2, 3, 4, 5};
  EXPECT_EQ(req(KP_CMD_CONFIG_WRITE_CHUNK, chunk).status, KP_OUT_OF_RANGE);
  EXPECT_EQ(req(KP_CMD_CONFIG_READ_CHUNK, {0xFF, 0xFF, 0xFF, 0xFF}).status, KP_OUT_OF_RANGE);
  // The same wrap in 16 bits: offset 0xFFFF plus one byte of data would come to 0 and pass as the
  // start of the bitmap.
  EXPECT_EQ(req(KP_CMD_OLED_BITMAP, {0, 0xFF, 0xFF, 1}).status, KP_OUT_OF_RANGE);
  // A preview may not begin while a write is open, so the write has to be closed before the second
  // half of the test.
  ASSERT_EQ(req(KP_CMD_CONFIG_ABORT).status, KP_OK);

  // After an applied preview, keep prefix 0xFFFFFFFF and keep tail 0x21 add up to 0x20 in 32 bits.
  std::string p = factory();
  auto begin = u32s((uint32_t)p.size(), kp_crc32(p.data(), p.size()));
  ASSERT_EQ(req(KP_CMD_PREVIEW_BEGIN, begin).status, KP_OK);
  for (uint32_t off = 0; off < p.size(); off += 55) {
    std::vector<uint8_t> c(4);
    std::memcpy(c.data(), &off, 4);
    uint8_t n = (uint8_t)std::min<size_t>(55, p.size() - off);
    c.push_back(n);
    c.insert(c.end(), p.begin() + off, p.begin() + off + n);
    ASSERT_EQ(req(KP_CMD_PREVIEW_CHUNK, c).status, KP_OK);
  }
  ASSERT_EQ(req(KP_CMD_PREVIEW_APPLY).status, KP_OK);
  auto keep = u32s(0xFFFFFFFFu, 0x21);
  begin.insert(begin.end(), keep.begin(), keep.end());
  // The refused begin must also not leave a preview open, which is why the chunk after it is
  // expected to fail as well.
  EXPECT_EQ(req(KP_CMD_PREVIEW_BEGIN, begin).status, KP_OUT_OF_RANGE);
  EXPECT_NE(req(KP_CMD_PREVIEW_CHUNK, chunk).status, KP_OK);
}

}  // namespace

namespace {

// Appends n colours of three bytes each to a request head, so that the limit tables can state how
// many LEDs a request covers. With a head of two bytes and n = 5 the payload is 17 bytes long.
std::vector<uint8_t> colours(std::vector<uint8_t> head, int n) {
  for (int i = 0; i < 3 * n; i++) head.push_back((uint8_t)i);
  return head;
}

// Which LEDs the host's light requests set, and to what (r, g, b as sent).
TEST_F(Unit, HostLightRequestsSetTheLedsTheyName) {
  using P = std::vector<uint8_t>;
  // Makes an LED_RUN payload whose colours tell their position: colour i is (10 + i, 20 + i, 30 +
  // i). The first byte selects the group of LEDs, 0 starting at LED 0 and 1 at LED 14.
  auto run_of = [](uint8_t start, int n) {
    P p = {start, 0};
    for (int i = 0; i < n; i++) p.insert(p.end(), {(uint8_t)(10 + i), (uint8_t)(20 + i), (uint8_t)(30 + i)});
    return p;
  };
  struct Led {
    int index;
    uint8_t r, g, b;
  };
  const struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, P>> requests;
    uint32_t mask;
    std::vector<Led> leds;
  } cases[] = {
      {"LED_SET, two entries", {{KP_CMD_LED_SET, {2, 0, 1, 2, 3, 23, 4, 5, 6}}}, 1u | 1u << 23, {{0, 1, 2, 3}, {23, 4, 5, 6}}},
      {"LED_SET, count 0", {{KP_CMD_LED_SET, {0}}}, 0, {}},
      {"LED_SET, a bad index sets none", {{KP_CMD_LED_SET, {2, 1, 1, 2, 3, 24, 4, 5, 6}}}, 0, {}},
      {"LED_RUN from LED 0", {{KP_CMD_LED_RUN, run_of(0, 3)}}, 0b111, {{0, 10, 20, 30}, {2, 12, 22, 32}}},
      {"LED_RUN from LED 14, cut at 23", {{KP_CMD_LED_RUN, run_of(1, 12)}}, 0xFFC000, {{14, 10, 20, 30}, {23, 19, 29, 39}}},
      {"LED_FRAME in two chunks", {{KP_CMD_LED_FRAME, {0, 0, 1, 2, 3}}, {KP_CMD_LED_FRAME, {1, 23, 7, 8, 9}}}, 0xFFFFFF,
       {{0, 1, 2, 3}, {23, 7, 8, 9}}},
      {"LED_FRAME without its last chunk", {{KP_CMD_LED_FRAME, {0, 0, 1, 2, 3}}}, 0, {}},
      {"LED_FRAME in one chunk from LED 2", {{KP_CMD_LED_FRAME, {1, 2, 1, 2, 3}}}, 0xFFFFFF, {{2, 1, 2, 3}}},
      {"LED_RUN with no colours", {{KP_CMD_LED_RUN, {0, 0}}}, 0, {}},
      {"LED_RUN, two bytes past its last colour", {{KP_CMD_LED_RUN, {0, 0, 1, 2, 3, 4, 5}}}, 1, {{0, 1, 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous row set, because the mask adds up over requests and each row
    // expects its own LEDs alone. The replies are not checked, since one row sends a request that
    // is refused on purpose.
    kl_host_init(&s->leds);
    for (const auto& [cmd, p] : c.requests) req(cmd, p);
    EXPECT_EQ(s->leds.mask, c.mask);
    for (const Led& l : c.leds) {
      EXPECT_EQ(s->leds.live[3 * l.index], l.r) << l.index;
      EXPECT_EQ(s->leds.live[3 * l.index + 1], l.g) << l.index;
      EXPECT_EQ(s->leds.live[3 * l.index + 2], l.b) << l.index;
    }
  }
}

// The largest value each request takes and the smallest it refuses.
TEST_F(Unit, RequestLimits) {
  // The first list holds 14 entries of four bytes after the count, 57 bytes. The second announces
  // 15 entries but carries the same 14, so it is four bytes short and must fail on its length.
  std::vector<uint8_t> fourteen = {14}, fifteen = {15};
  for (int i = 0; i < 14; i++) fourteen.insert(fourteen.end(), {(uint8_t)i, 1, 2, 3});
  for (int i = 0; i < 14; i++) fifteen.insert(fifteen.end(), {(uint8_t)i, 1, 2, 3});
  // The rows run in order on one unit, and the calibration rows depend on it: a start is accepted,
  // marks and a stop follow, and the poll, mark and stop after that are refused because nothing is
  // running any more. Rows cannot be moved or removed there without looking at their neighbours.
  const struct Case {
    uint8_t cmd;
    std::vector<uint8_t> payload;
    uint8_t status;
  } cases[] = {
      {KP_CMD_LED_SET, fourteen, KP_OK},
      {KP_CMD_LED_SET, fifteen, KP_BAD_LENGTH},
      {KP_CMD_LED_SET, {1, 23, 1, 2, 3}, KP_OK},
      {KP_CMD_LED_SET, {1, 24, 1, 2, 3}, KP_OUT_OF_RANGE},
      {KP_CMD_LED_SET, {2, 1, 1, 2, 3}, KP_BAD_LENGTH},  // the second entry is missing
      {KP_CMD_LED_SET, {0}, KP_OK},
      {KP_CMD_LED_SET, {}, KP_BAD_LENGTH},
      {KP_CMD_LED_SET, {1, 0, 1, 2}, KP_BAD_LENGTH},     // an entry one byte short
      {KP_CMD_LED_SET, {1, 0, 1, 2, 3, 24}, KP_OK},      // bytes past the count are not entries
      {KP_CMD_LED_RUN, colours({1, 0}, 10), KP_OK},     // LEDs 14 to 23
      {KP_CMD_LED_RUN, colours({2, 0}, 1), KP_OUT_OF_RANGE},
      {KP_CMD_LED_RUN, {0, 0}, KP_OK},
      {KP_CMD_LED_RUN, {0}, KP_BAD_LENGTH},
      {KP_CMD_LED_FRAME, colours({0, 19}, 5), KP_OK},
      {KP_CMD_LED_FRAME, colours({0, 19}, 6), KP_OUT_OF_RANGE},
      {KP_CMD_LED_FRAME, colours({0, 23}, 1), KP_OK},
      {KP_CMD_LED_FRAME, colours({0, 24}, 0), KP_OUT_OF_RANGE},
      {KP_CMD_LED_FRAME, {0, 0, 1, 2}, KP_BAD_LENGTH},
      {KP_CMD_LED_BRIGHTNESS, {100}, KP_OK},
      {KP_CMD_LED_BRIGHTNESS, {101}, KP_OUT_OF_RANGE},
      {KP_CMD_LED_BRIGHTNESS, {254}, KP_OUT_OF_RANGE},
      {KP_CMD_LED_BRIGHTNESS, {255}, KP_OK},
      {KP_CMD_LED_BRIGHTNESS, {}, KP_BAD_LENGTH},
      {KP_CMD_OLED_TEXT, {7, 0, 0, 'A'}, KP_OK},
      {KP_CMD_OLED_TEXT, {8, 0, 0, 'A'}, KP_OUT_OF_RANGE},
      {KP_CMD_OLED_TEXT, {0, 0, 0}, KP_OK},
      {KP_CMD_OLED_TEXT, {0, 0}, KP_BAD_LENGTH},
      {KP_CMD_OLED_SOFTKEY, {1, 'A'}, KP_OK},
      {KP_CMD_OLED_SOFTKEY, {2, 'A'}, KP_OUT_OF_RANGE},
      {KP_CMD_OLED_BITMAP, {0, 0xFF, 0x03, 1}, KP_OK},
      {KP_CMD_OLED_BITMAP, {0, 0xFF, 0x03, 1, 2}, KP_OUT_OF_RANGE},
      {KP_CMD_OLED_BITMAP, {0, 0x01, 0x04}, KP_OUT_OF_RANGE},
      {KP_CMD_OLED_BITMAP, {0, 0}, KP_BAD_LENGTH},
      {KP_CMD_INPUT_INJECT, {0, 3, 0xFF, 0x0F}, KP_OK},  // the ADC maximum
      {KP_CMD_INPUT_INJECT, {0, 3, 0x00, 0x10}, KP_OUT_OF_RANGE},
      {KP_CMD_INPUT_INJECT, {1, 4, 0, 0}, KP_OUT_OF_RANGE},
      {KP_CMD_INPUT_INJECT, {2, 23, 1, 0}, KP_OK},
      {KP_CMD_INPUT_INJECT, {2, 24, 1, 0}, KP_OUT_OF_RANGE},
      {KP_CMD_INPUT_INJECT, {2, 0, 2, 0}, KP_OUT_OF_RANGE},
      {KP_CMD_INPUT_INJECT, {3, 1, 1, 0}, KP_OK},
      {KP_CMD_INPUT_INJECT, {3, 2, 1, 0}, KP_OUT_OF_RANGE},
      {KP_CMD_INPUT_INJECT, {4, 0, 0, 0}, KP_OUT_OF_RANGE},
      {KP_CMD_INPUT_INJECT, {0, 0, 0}, KP_BAD_LENGTH},
      {KP_CMD_PRESET_SELECT, {1}, KP_OK},
      {KP_CMD_PRESET_SELECT, {0}, KP_OUT_OF_RANGE},
      {KP_CMD_PRESET_SELECT, {8}, KP_OK},
      {KP_CMD_PRESET_SELECT, {9}, KP_OUT_OF_RANGE},
      {KP_CMD_PRESET_SELECT, {}, KP_BAD_LENGTH},
      {KP_CMD_DIAG, {1}, KP_OK},
      {KP_CMD_DIAG, {2}, KP_OUT_OF_RANGE},
      {KP_CMD_CONFIRM, {1}, KP_OK},
      {KP_CMD_CONFIRM, {2}, KP_OUT_OF_RANGE},
      {KP_CMD_CONFIG_READ_CHUNK, {0, 0, 0}, KP_BAD_LENGTH},
      {KP_CMD_CONFIG_WRITE_BEGIN, {1, 0, 0, 0, 0, 0, 0}, KP_BAD_LENGTH},
      {KP_CMD_ADC_CAPTURE, {}, KP_BAD_LENGTH},
      {KP_CMD_CAL_START, {0}, KP_BAD_LENGTH},
      {KP_CMD_CAL_START, {}, KP_BAD_LENGTH},
      {KP_CMD_CAL_START, {1, 15}, KP_OK},
      {KP_CMD_CAL_MARK, {2}, KP_OK},
      {KP_CMD_CAL_MARK, {3}, KP_OUT_OF_RANGE},
      {KP_CMD_CAL_MARK, {}, KP_BAD_LENGTH},
      {KP_CMD_CAL_STOP, {}, KP_OK},
      {KP_CMD_CAL_POLL, {}, KP_BAD_STATE},
      {KP_CMD_CAL_MARK, {0}, KP_BAD_STATE},
      {KP_CMD_CAL_STOP, {}, KP_BAD_STATE},
      {KP_CMD_CAL_START, {2, 1}, KP_OUT_OF_RANGE},
      {KP_CMD_CAL_START, {0, 16}, KP_OUT_OF_RANGE},
      {KP_CMD_CAL_START, {0, 0}, KP_OUT_OF_RANGE},
  };
  for (const auto& c : cases) {
    kp_packet r = req(c.cmd, c.payload);
    EXPECT_EQ(r.status, c.status) << std::hex << (int)c.cmd << " with " << std::dec << c.payload.size()
                                  << " bytes";
  }
}

// Builds a chunk whose stated count and real number of bytes can differ, for the length checks.
// The source position is held back so that n bytes can still be read from t when the offset lies
// near or past the end: for a text of 1000, offset 980 and n = 30 the bytes come from 970. n may
// not exceed the text. The caller sets the command.
kp_packet chunk(uint32_t off, const std::string& t, size_t n, uint8_t count) {
  kp_packet q{};
  std::memcpy(q.payload, &off, 4);
  q.payload[4] = count;
  if (n) std::memcpy(q.payload + 5, t.data() + std::min<size_t>(off, t.size() - n), n);
  q.len = (uint8_t)(5 + n);
  return q;
}

TEST_F(Unit, WriteTransferEdges) {
  // A CRC of 0 by default is enough for the limits, because a begin does not check it against any
  // text. An accepted begin leaves a write open, and the next begin simply replaces it.
  auto begin = [&](uint32_t len, uint32_t crc = 0) { return req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(len, crc)).status; };
  EXPECT_EQ(begin(130816), KP_OK);  // the store holds exactly that much
  EXPECT_EQ(begin(130817), KP_OUT_OF_RANGE);
  EXPECT_EQ(begin(0), KP_OUT_OF_RANGE);

  std::string t = factory();
  t[40] = '#';
  ASSERT_EQ(begin((uint32_t)t.size(), kp_crc32(t.data(), t.size())), KP_OK);
  auto send = [&](uint32_t off, size_t n, uint8_t count) {
    kp_packet q = chunk(off, t, n, count), r{};
    q.cmd = KP_CMD_CONFIG_WRITE_CHUNK;
    kd_handle(s, &q, &r);
    return r.status;
  };
  EXPECT_EQ(send(0, 55, 56), KP_BAD_LENGTH);  // more than a chunk carries
  EXPECT_EQ(send(0, 54, 55), KP_BAD_LENGTH);  // fewer bytes than it says
  EXPECT_EQ(send(0, 55, 55), KP_OK);
  EXPECT_EQ(send(0, 55, 55), KP_OK);  // a repeat ending exactly at what was received
  // This chunk starts inside what was received but ends at 56, one byte past it, so it is neither
  // a repeat nor the next piece. It is refused whole, and the count of received bytes has to stay
  // at 55.
  EXPECT_EQ(send(1, 55, 55), KP_OUT_OF_RANGE);
  EXPECT_EQ(s->xfer.received, 55u);
  EXPECT_EQ(send(56, 10, 10), KP_OUT_OF_RANGE);  // a gap
  // Stops before the final piece, leaving 1 to 55 bytes for the two checks at the end.
  for (uint32_t off = 55; off + 55 < t.size(); off += 55) ASSERT_EQ(send(off, 55, 55), KP_OK);
  uint32_t at = s->xfer.received, left = (uint32_t)t.size() - at;
  // One byte more than is left. This relies on the text's size not being a multiple of 55: with 55
  // bytes left the count would be 56 and the chunk would be refused for its length instead.
  EXPECT_EQ(send(at, left + 1, (uint8_t)(left + 1)), KP_OUT_OF_RANGE);  // one past the length
  EXPECT_EQ(send(at, left, (uint8_t)left), KP_OK);                      // ends exactly at the length
  EXPECT_EQ(req(KP_CMD_CONFIG_COMMIT).status, KP_OK);
  EXPECT_EQ(s->transfer_state, KD_IDLE);
}

TEST_F(Unit, WriteIsAbandonedFiveSecondsAfterItsLastChunk) {
  std::string t = factory();
  t[40] = '#';
  run(6000);  // the begin itself starts the five seconds
  ASSERT_EQ(req(KP_CMD_CONFIG_WRITE_BEGIN, u32s((uint32_t)t.size(), kp_crc32(t.data(), t.size()))).status, KP_OK);
  // The write began at 6000, so this reaches 10999, and the next millisecond is both the
  // five-second mark and a service call. Had the begin not recorded its own time, the write would
  // already look abandoned at the first service.
  run(4999);
  EXPECT_EQ(s->transfer_state, KD_CONFIG_WRITE);
  run(1);
  EXPECT_EQ(s->transfer_state, KD_IDLE);
}

TEST_F(Unit, ReadTransferEdges) {
  size_t len = s->stored_len;
  auto read_at = [&](uint32_t off) {
    std::vector<uint8_t> p(4);
    std::memcpy(p.data(), &off, 4);
    return req(KP_CMD_CONFIG_READ_CHUNK, p);
  };
  ASSERT_EQ(req(KP_CMD_CONFIG_READ_BEGIN).status, KP_OK);
  EXPECT_EQ(s->transfer_state, KD_CONFIG_READ);
  // Read chunks answer the offset, a count byte and the text. Starting 56 bytes before the end
  // delivers 55 and leaves one, so the session stays open; the next call starts one byte later,
  // reaches the end and closes it.
  kp_packet r = read_at((uint32_t)len - 56);
  EXPECT_EQ(r.payload[4], 55);
  EXPECT_EQ(s->transfer_state, KD_CONFIG_READ);  // one byte short of the end
  r = read_at((uint32_t)len - 55);
  EXPECT_EQ(r.payload[4], 55);
  EXPECT_EQ(s->transfer_state, KD_IDLE);  // ends exactly at the length
  // The session has already closed by now, so a chunk can be read without one. An offset equal to
  // the length is accepted as the end of the text, and one more is refused.
  EXPECT_EQ(read_at((uint32_t)len).status, KP_OK);
  EXPECT_EQ(read_at((uint32_t)len + 1).status, KP_OUT_OF_RANGE);

  // A read session without requests ends after 5 s, not before.
  ASSERT_EQ(req(KP_CMD_CONFIG_READ_BEGIN).status, KP_OK);
  run(4999);
  EXPECT_EQ(s->transfer_state, KD_CONFIG_READ);
  run(1);
  EXPECT_EQ(s->transfer_state, KD_IDLE);
}

TEST_F(Unit, RateLimitCountsTwentyBeginsInSixtySeconds) {
  // Each begin announces another length, so none repeats the one before it.
  auto begin = [&](uint32_t k) { return req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(100 + k, 0)).status; };
  run(5000);  // so that the first begin's time is not the clock's start
  const uint32_t first = now;
  for (uint32_t k = 0; k < 20; k++) {
    ASSERT_EQ(begin(k), KP_OK) << k;
    run(1000);
  }
  // The twenty begins were one second apart and took 20 seconds, so this waits 39,999 ms more to
  // stand one millisecond before the first of them leaves the window.
  run(first + 59999 - now);
  EXPECT_EQ(begin(20), KP_RATE_LIMITED);  // 59,999 ms after the first
  run(1);
  // This also shows that a refused begin is not counted: nineteen accepted ones are still inside
  // the window, and with the refused one they would make twenty again.
  EXPECT_EQ(begin(21), KP_OK);  // 60,000 ms after it
}

// Sends a preview; keep prefix and tail are given only when either is set.
kp_packet preview(Unit& u, const std::string& t, uint32_t keep_prefix, uint32_t keep_tail,
                  std::vector<uint8_t> apply) {
  auto p = Unit::u32s((uint32_t)t.size(), kp_crc32(t.data(), t.size()));
  if (keep_prefix || keep_tail) {
    auto k = Unit::u32s(keep_prefix, keep_tail);
    p.insert(p.end(), k.begin(), k.end());
  }
  kp_packet r = u.req(KP_CMD_PREVIEW_BEGIN, p);
  if (r.status) return r;
  // When prefix and tail together cover the whole text, the loop sends nothing and the apply works
  // on the kept bytes alone. If they come to more than the text, the unit has to refuse the begin,
  // so this loop is not reached.
  for (uint32_t off = keep_prefix; off < t.size() - keep_tail; off += 55) {
    size_t n = std::min<size_t>(55, t.size() - keep_tail - off);
    kp_packet q = chunk(off, t, n, (uint8_t)n), rr{};
    q.cmd = KP_CMD_PREVIEW_CHUNK;
    kd_handle(u.s, &q, &rr);
    if (rr.status) return rr;
  }
  return u.req(KP_CMD_PREVIEW_APPLY, apply);
}

TEST_F(Unit, PreviewEdges) {
  std::string t = replaced("active_preset = 1", "active_preset = 2");
  const struct {
    std::vector<uint8_t> apply;
    // The preset the unit plays after the apply. The numbers 1 to 8 are taken from the request; 9,
    // 0 and a missing byte fall back to the preset named in the text, which is 2. An invalid
    // number does not fail the apply.
    uint8_t plays;
  } presets[] = {{{8}, 8}, {{1}, 1}, {{9}, 2}, {{0}, 2}, {{}, 2}};
  for (const auto& p : presets) {
    ASSERT_EQ(preview(*this, t, 0, 0, p.apply).status, KP_OK);
    EXPECT_EQ(s->live.active_preset, p.plays) << (p.apply.empty() ? -1 : p.apply[0]);
  }
  // Keeping all of the applied text is allowed; one byte more is not.
  uint32_t len = (uint32_t)t.size();
  EXPECT_EQ(preview(*this, t, len - 10, 10, {}).status, KP_OK);
  EXPECT_EQ(preview(*this, t, len - 10, 11, {}).status, KP_OUT_OF_RANGE);
  EXPECT_EQ(req(KP_CMD_PREVIEW_BEGIN, u32s(98305, 0)).status, KP_OUT_OF_RANGE);
  EXPECT_EQ(req(KP_CMD_PREVIEW_BEGIN, u32s(98304, 0)).status, KP_OK);
  // Chunks: no gap past what was filled, nothing past the send limit.
  ASSERT_EQ(req(KP_CMD_PREVIEW_BEGIN, u32s(100, 0)).status, KP_OK);
  auto send = [&](uint32_t off, size_t n) {
    kp_packet q = chunk(off, t, n, (uint8_t)n), r{};
    q.cmd = KP_CMD_PREVIEW_CHUNK;
    kd_handle(s, &q, &r);
    return r.status;
  };
  EXPECT_EQ(send(1, 10), KP_OUT_OF_RANGE);
  EXPECT_EQ(send(0, 50), KP_OK);
  EXPECT_EQ(send(50, 50), KP_OK);  // ends exactly at the length
  // Offset 51 lies inside what was received, but 51 + 50 is 101, one byte past the announced
  // length of 100.
  EXPECT_EQ(send(51, 50), KP_OUT_OF_RANGE);
}

TEST_F(Unit, PreviewEndsThreeSecondsAfterTheLastRequest) {
  ASSERT_EQ(preview(*this, factory(), 0, 0, {2}).status, KP_OK);
  run(2000);
  // Restarts the three seconds at 2000, so the preview may end at 5000 at the earliest. Without
  // the renewal it would already be gone at 3000, and the check after the next wait would fail.
  ASSERT_EQ(req(KP_CMD_GET_STATUS).status, KP_OK);  // any request counts
  run(2999);
  EXPECT_EQ(s->preview.running, 1);
  run(5);  // the service runs every fifth millisecond
  EXPECT_EQ(s->preview.running, 0);
  EXPECT_EQ(events().back(), (std::vector<uint8_t>{6, 1}));
}

}  // namespace

namespace {

// A channel is ready once both ends have been held for 50 samples, not 49.
TEST_F(Unit, CalibrationChannelIsReadyAtFiftyHeldSamples) {
  ASSERT_EQ(req(KP_CMD_CAL_START, {0, 1}).status, KP_OK);
  run(80, 100);
  auto ready = [&] { return req(KP_CMD_CAL_POLL).payload[2] & 1; };
  EXPECT_EQ(ready(), 0);
  uint16_t held_when_ready = 0;
  // Polls after each millisecond at the upper end and notes the hold counter at the first ready
  // answer. The counter is read from the unit instead of using i, so ticks that did not count as
  // held do not matter. The limit of 200 ends the loop if the channel never becomes ready, and
  // held_when_ready then stays 0.
  for (int i = 0; i < 200 && !held_when_ready; i++) {
    run(1, 3900);
    if (ready()) held_when_ready = s->cal.high_hold[0];
  }
  EXPECT_EQ(held_when_ready, 50);
  // Moving to the upper end must not reset the hold count of the lower end, or no channel could
  // have both ends held at once.
  EXPECT_GE(s->cal.low_hold[0], 50);
}

}  // namespace

namespace {

std::vector<std::string> panel_lines(const kd_state* s) {
  std::vector<std::string> v;
  for (int k = 0; k < KP_OLED_LINES; k++) v.emplace_back(s->panel.lines[k]);
  return v;
}

// What runs of OLED_TEXT leave: the characters shown, which lines are inverted and which lines below are
// emptied.
TEST_F(Unit, OledTextInversionAndLinesBelow) {
  using P = std::vector<uint8_t>;
  // Fills the list with empty strings up to the panel's full height, so a row names the lines from
  // the top and still has the rest checked for being empty.
  auto lines = [](std::vector<std::string> top) {
    top.resize(KP_OLED_LINES);
    return top;
  };
  const struct Case {
    const char* what;
    std::vector<P> texts;
    std::vector<std::string> lines;
    uint8_t inverted;
  } cases[] = {
      {"printable from space to tilde", {{0, 0, 0, 31, 32, '~', 127, 'x'}}, lines({"? ~?x"}), 0},
      {"plain text clears its own inversion", {{0, 0, 1, 'A'}, {1, 0, 1, 'B'}, {0, 0, 0, 'C'}}, lines({"C", "B"}), 0b10},
      {"flag 2 empties every line below and its inversion",
       {{1, 0, 0, 'X'}, {2, 0, 1, 'Y'}, {3, 0, 1, 'Z'}, {1, 0, 2, 'W'}},
       lines({"", "W"}),
       0},
      {"flag 1 alone keeps the lines below", {{2, 0, 0, 'Y'}, {1, 0, 1, 'W'}}, lines({"", "W", "Y"}), 0b10},
      {"the last line below is emptied too", {{7, 0, 1, 'Y'}, {6, 0, 2, 'W'}}, lines({"", "", "", "", "", "", "W"}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the panel directly and not with a release request, so the rows do not depend on the
    // release working.
    std::memset(&s->panel, 0, sizeof s->panel);
    for (const P& t : c.texts) ASSERT_EQ(req(KP_CMD_OLED_TEXT, t).status, KP_OK);
    EXPECT_EQ(panel_lines(s), c.lines);
    EXPECT_EQ(s->panel.inverted, c.inverted);
  }
}

// Soft key texts are cut to 8 characters and replace what the key showed before.
TEST_F(Unit, OledSoftkeys) {
  const struct Case {
    std::vector<uint8_t> payload;
    uint8_t status;
    const char* text;
  } cases[] = {
      {{1, 'A', 'B'}, KP_OK, "AB"},
      {{0, 'L', 'O', 'N', 'G', 'E', 'R'}, KP_OK, "LONGER"},
      {{0, 'X'}, KP_OK, "X"},
      {{1}, KP_OK, ""},
      {{0, '1', '2', '3', '4', '5', '6', '7', '8', '9'}, KP_OK, "12345678"},
      {{}, KP_BAD_LENGTH, nullptr},
  };
  for (const Case& c : cases) {
    const kp_packet r = req(KP_CMD_OLED_SOFTKEY, c.payload);
    EXPECT_EQ(r.status, c.status) << c.payload.size() << " bytes";
    // A null text marks a request that is refused. Its payload is empty, so the lines below must
    // not be reached: they read the key number from its first byte.
    if (!c.text) continue;
    const uint8_t key = c.payload[0];
    EXPECT_EQ(std::string(s->panel.softkey[key]), c.text);
    EXPECT_TRUE(s->panel.softkey_set[key]) << int(key);
  }
}

// A bitmap is staged in parts: a part with flag 1 shows what was staged, one with flag 2 clears the staging
// first.
TEST_F(Unit, OledBitmapParts) {
  kd_panel& p = s->panel;
  ASSERT_EQ(req(KP_CMD_OLED_BITMAP, {0, 0, 0, 1, 2, 3}).status, KP_OK);
  EXPECT_FALSE(p.bitmap_shown);
  EXPECT_FALSE(p.active);
  // The part was accepted but went to the staging area, so the visible bitmap must still be blank.
  // The host can thus build a picture over several requests without half of it being seen.
  EXPECT_EQ(p.bitmap[0], 0);
  ASSERT_EQ(req(KP_CMD_OLED_BITMAP, {1, 10, 0, 7, 8}).status, KP_OK);
  EXPECT_TRUE(p.bitmap_shown);
  EXPECT_TRUE(p.active);
  EXPECT_EQ(std::vector<uint8_t>(p.bitmap, p.bitmap + 12), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 7, 8}));
  ASSERT_EQ(req(KP_CMD_OLED_BITMAP, {3, 2, 0, 9}).status, KP_OK);
  // Flags 3 clear the staging area before the new byte is placed and then show the result. The
  // earlier 1, 2, 3, 7 and 8 are gone, and the count below confirms that the 9 at offset 2 is the
  // one byte set in the entire bitmap.
  EXPECT_EQ(std::vector<uint8_t>(p.bitmap, p.bitmap + 12), (std::vector<uint8_t>{0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::count(p.bitmap, p.bitmap + sizeof p.bitmap, 0), (long)sizeof p.bitmap - 1);
}

// Releasing the panel forgets all of it: text, inversion, soft keys and bitmap.
TEST_F(Unit, OledReleaseForgetsThePanel) {
  ASSERT_EQ(req(KP_CMD_OLED_TEXT, {0, 0, 1, 'A'}).status, KP_OK);
  ASSERT_EQ(req(KP_CMD_OLED_TEXT, {7, 0, 1, 'B'}).status, KP_OK);
  ASSERT_EQ(req(KP_CMD_OLED_SOFTKEY, {0, 'L'}).status, KP_OK);
  ASSERT_EQ(req(KP_CMD_OLED_SOFTKEY, {1, 'R'}).status, KP_OK);
  ASSERT_EQ(req(KP_CMD_OLED_BITMAP, {1, 0, 0, 0xFF}).status, KP_OK);
  ASSERT_EQ(req(KP_CMD_OLED_RELEASE).status, KP_OK);
  const kd_panel& p = s->panel;
  EXPECT_FALSE(p.active);
  EXPECT_EQ(panel_lines(s), std::vector<std::string>(KP_OLED_LINES));
  EXPECT_EQ(p.inverted, 0);
  EXPECT_FALSE(p.softkey_set[0]);
  EXPECT_FALSE(p.softkey_set[1]);
  EXPECT_FALSE(p.bitmap_shown);
}

// PING echoes what it carries; with the events tag it also switches the control events (bit 0) and, with
// both bits, the flagged ones.
TEST_F(Unit, PingEchoesAndSwitchesEvents) {
  const struct Case {
    std::vector<uint8_t> payload;
    uint8_t before, control, flagged;  // before: both switches as they were
  } cases[] = {
      {{'E', 'V', 1}, 1, 1, 0}, {{'E', 'V', 3}, 0, 1, 1}, {{'E', 'V', 2}, 1, 0, 0}, {{'E', 'V', 0}, 1, 0, 0},
      {{'E', 'X', 0}, 1, 1, 1}, {{'X', 'V', 0}, 1, 1, 1}, {{'E', 'V', 0, 0}, 1, 1, 1}, {{}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    s->queue.control_on = s->queue.flagged_on = c.before;
    const kp_packet r = req(KP_CMD_PING, c.payload);
    EXPECT_EQ(r.status, KP_OK);
    EXPECT_EQ(bytes_of(r), c.payload);
    EXPECT_EQ(s->queue.control_on, c.control) << c.payload.size() << " bytes";
    EXPECT_EQ(s->queue.flagged_on, c.flagged) << c.payload.size() << " bytes";
  }
}

// REBOOT 0 (or nothing) restarts at once; 1 asks on the unit first, once; a keyboard question in the way
// makes it busy. CONFIRM reads the question and withdraws it with 1.
TEST_F(Unit, RebootAndConfirmRequests) {
  for (const std::vector<uint8_t>& p : {std::vector<uint8_t>{}, std::vector<uint8_t>{0}}) {
    EXPECT_EQ(req(KP_CMD_REBOOT, p).status, KP_OK);
    // Taking the restart also clears it. The second round must ask anew to get 1 again, and the
    // check for 0 further down relies on nothing being left over.
    EXPECT_EQ(kd_take_reboot(s), 1u) << p.size() << " bytes";
  }
  EXPECT_EQ(req(KP_CMD_REBOOT, {2}).status, KP_OUT_OF_RANGE);
  EXPECT_EQ(s->confirm.state, KD_CONFIRM_NONE);

  const std::vector<uint8_t> pending = {KD_CONFIRM_BOOTLOADER, 0x30, 0x75};  // 30,000 ms to answer
  // Asking again while the question waits gives the same answer and does not open a second one. No
  // time passes between the two requests, so both report the full 30,000 ms, 0x7530.
  for (int i = 0; i < 2; i++) {
    const kp_packet r = req(KP_CMD_REBOOT, {1});
    EXPECT_EQ(r.status, KP_PENDING);
    EXPECT_EQ(bytes_of(r), pending);
  }
  const uint32_t deadline = s->confirm.deadline;
  auto confirm = [&](std::vector<uint8_t> p) {
    const kp_packet r = req(KP_CMD_CONFIRM, p);
    EXPECT_EQ(r.status, KP_OK);
    return bytes_of(r);
  };
  const uint8_t waiting = KD_CONFIRM_WAITING, bootloader = KD_CONFIRM_BOOTLOADER;
  EXPECT_EQ(confirm({}), (std::vector<uint8_t>{waiting, bootloader, 0x30, 0x75, 0, 0}));
  EXPECT_EQ(confirm({0}), (std::vector<uint8_t>{waiting, bootloader, 0x30, 0x75, 0, 0}));
  // Sets the unit's clock directly to one millisecond before the deadline. The remaining time in
  // bytes 2 and 3 must then be 1, and after the withdrawal it reads 0.
  s->now = deadline - 1;
  EXPECT_EQ(confirm({0}), (std::vector<uint8_t>{waiting, bootloader, 1, 0, 0, 0}));
  EXPECT_EQ(confirm({1}), (std::vector<uint8_t>{KD_CONFIRM_WITHDRAWN, bootloader, 0, 0, 0, 0}));
  EXPECT_EQ(kd_take_reboot(s), 0u);

  // A question about the keyboard belongs to a write that is still open, so a restart request may
  // not take its place. The action checked at the end shows that the first question survived.
  ASSERT_EQ(write(replaced("keyboard_enabled = false", "keyboard_enabled = true")).status, KP_PENDING);
  EXPECT_EQ(req(KP_CMD_REBOOT, {1}).status, KP_BUSY);
  EXPECT_EQ(s->confirm.action, KD_CONFIRM_KEYBOARD);
}

// An unknown command is refused; only an LED_FRAME chunk with flag 2 goes without a reply.
TEST_F(Unit, UnknownCommandsAndRepliesLeftOut) {
  const struct Case {
    uint8_t cmd;
    std::vector<uint8_t> payload;
    uint8_t status;
    bool reply;
  } cases[] = {
      {0x7E, {}, KP_UNKNOWN_CMD, true},
      {KP_CMD_FW_BEGIN, {}, KP_UNKNOWN_CMD, true},
      {KP_CMD_LED_FRAME, {2, 0, 1, 2, 3}, KP_OK, false},
      {KP_CMD_LED_FRAME, {3, 0, 1, 2, 3}, KP_OK, false},
      {KP_CMD_LED_FRAME, {1, 0, 1, 2, 3}, KP_OK, true},
      {KP_CMD_LED_FRAME, {0, 2, 1, 2, 3}, KP_OK, true},
      {KP_CMD_LED_FRAME, {2}, KP_BAD_LENGTH, false},
      {KP_CMD_LED_FRAME, {}, KP_BAD_LENGTH, true},
      {KP_CMD_OLED_TEXT, {2, 0, 2, 'A'}, KP_OK, true},
  };
  for (const Case& c : cases) {
    kp_packet q{}, r{};
    q.cmd = c.cmd;
    q.len = (uint8_t)c.payload.size();
    if (q.len) std::memcpy(q.payload, c.payload.data(), q.len);
    // Calls kd_handle directly, because its return value, whether a reply goes out, is what this
    // test is about and req does not pass it on.
    EXPECT_EQ(kd_handle(s, &q, &r), c.reply) << std::hex << int(c.cmd) << " with " << c.payload.size() << " bytes";
    EXPECT_EQ(r.status, c.status) << std::hex << int(c.cmd) << " with " << c.payload.size() << " bytes";
  }
}

// CONFIG_ABORT without arguments ends any transfer; with a length and CRC only the write they name.
TEST_F(Unit, AbortEndsTheTransferItNames) {
  const std::string t = replaced("name = \"KORVEN\"", "name = \"ABORTED\"");
  const uint32_t len = (uint32_t)t.size(), crc = kp_crc32(t.data(), t.size());
  enum Open { NONE, WRITE, READ };
  const struct Case {
    const char* what;
    Open open;
    std::vector<uint8_t> payload;
    uint8_t status, state;
  } cases[] = {
      {"write, no arguments", WRITE, {}, KP_OK, KD_IDLE},
      {"read, no arguments", READ, {}, KP_OK, KD_IDLE},
      {"write, its length and CRC", WRITE, u32s(len, crc), KP_OK, KD_IDLE},
      {"write, another CRC", WRITE, u32s(len, crc + 1), KP_BAD_STATE, KD_CONFIG_WRITE},
      {"write, another length", WRITE, u32s(len + 1, crc), KP_BAD_STATE, KD_CONFIG_WRITE},
      {"write, five bytes", WRITE, {1, 2, 3, 4, 5}, KP_OK, KD_IDLE},
      {"nothing open, a length and CRC", NONE, u32s(len, crc), KP_BAD_STATE, KD_IDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.open == WRITE) ASSERT_EQ(req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(len, crc)).status, KP_OK);
    if (c.open == READ) ASSERT_EQ(req(KP_CMD_CONFIG_READ_BEGIN).status, KP_OK);
    EXPECT_EQ(req(KP_CMD_CONFIG_ABORT, c.payload).status, c.status);
    EXPECT_EQ(s->transfer_state, c.state);
    // Closes what a row left open, as the rows with another CRC or length do, so that the next row
    // starts from idle.
    req(KP_CMD_CONFIG_ABORT);
  }
}

}  // namespace

namespace {

// The slot store, with each step able to fail on request.
struct Faulty {
  ks_slots* slots;
  bool begin = false, append = false, written = false, commit = false;
  uint32_t capacity = 0;  // 0: the slots' own
  int discards = 0;
  static Faulty& of(void* c) { return *static_cast<Faulty*>(c); }
  static const ks_store store;
};
// The functions are matched to the members of ks_store by position, so their order has to follow
// its declaration.
const ks_store Faulty::store = {
    [](void* c) { return of(c).capacity ? of(c).capacity : ks_slots_store.capacity(of(c).slots); },
    [](void* c, size_t* n) { return ks_slots_store.active(of(c).slots, n); },
    [](void* c) { return ks_slots_store.use_backup(of(c).slots); },
    [](void* c) { return of(c).begin ? 0 : ks_slots_store.begin(of(c).slots); },
    [](void* c, const void* d, size_t n) { return of(c).append ? 0 : ks_slots_store.append(of(c).slots, d, n); },
    [](void* c, size_t* n) { return of(c).written ? nullptr : ks_slots_store.written(of(c).slots, n); },
    [](void* c) { return of(c).commit ? 0 : ks_slots_store.commit(of(c).slots); },
    [](void* c) { return of(c).discards++, ks_slots_store.discard(of(c).slots); },
    [](void* c, uint32_t now) { ks_slots_store.idle(of(c).slots, now); },
    [](void* c, size_t n) { return ks_slots_store.ready(of(c).slots, n); },
};

struct Link : Unit {
  Faulty faults{&slots};
  void SetUp() override {
    // The unit is set up and loads its text through the real store first, and the faulty one is
    // put in afterwards. Starting up is therefore not affected by any fault. Store and context
    // must be changed together, since Faulty's functions read the context as a Faulty.
    Unit::SetUp();
    s->store = &Faulty::store;
    s->store_ctx = &faults;
  }
  // A unit as new: factory text in an erased store, nothing failing.
  void fresh() {
    // Frees the old unit first because SetUp assigns no new one, and erases the flash before SetUp
    // loads from it. SetUp is virtual, so the Link version runs and the faulty store is put in
    // again. The fixture's now and seq keep their values; the tests that call this do not run the
    // clock afterwards.
    delete s;
    s = new kd_state;
    flash.mem.assign(KS_FLASH_SIZE, 0xFF);
    faults = Faulty{&slots};
    SetUp();
  }
  // A crc_offset other than 0 announces a CRC that the text does not have, for the tests in which
  // the commit must notice it.
  kp_packet begin(const std::string& t, uint32_t crc_offset = 0) {
    return req(KP_CMD_CONFIG_WRITE_BEGIN, u32s((uint32_t)t.size(), kp_crc32(t.data(), t.size()) + crc_offset));
  }
  // The chunks of t from `from` up to `to`; the first refused one's reply, or the last one's.
  kp_packet chunks(const std::string& t, size_t from = 0, size_t to = SIZE_MAX) {
    kp_packet r{};
    for (size_t off = from; off < std::min(to, t.size()); off += KP_CHUNK_MAX) {
      // A chunk ends at whichever comes first: its largest size, the end of the text or `to`.
      // chunks(t, 55, 110) sends the second chunk alone. If the range is empty nothing is sent and
      // the reply is all zero.
      const size_t n = std::min<size_t>({KP_CHUNK_MAX, t.size() - off, to - off});
      kp_packet q = chunk((uint32_t)off, t, n, (uint8_t)n);
      q.cmd = KP_CMD_CONFIG_WRITE_CHUNK;
      kd_handle(s, &q, &r);
      if (r.status) break;
    }
    return r;
  }
  std::vector<uint8_t> commit(uint8_t& status) {
    const kp_packet r = req(KP_CMD_CONFIG_COMMIT);
    status = r.status;
    return bytes_of(r);
  }
};

// Why a write may not begin, and when it begins as one that leaves the store alone.
TEST_F(Link, WriteBeginOutcomes) {
  const std::string stored = stored_text(), other = replaced("name = \"KORVEN\"", "name = \"OTHER\"");
  // Reads the stored length and CRC when it is called and not when the table is built, because
  // each row replaces the unit. Length and CRC must both match for a write to leave the store
  // alone; the two rows that use these lambdas change one of them each.
  auto same_crc_longer = [&] { return req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(s->stored_len + 1, s->stored_crc)); };
  auto same_len_other_crc = [&] { return req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(s->stored_len, s->stored_crc + 1)); };
  const struct Case {
    const char* what;
    std::function<void(Link&)> before;
    std::function<kp_packet()> begin;
    uint8_t status, state, noop;
  } cases[] = {
      {"the stored text again", nullptr, [&] { return begin(stored); }, KP_OK, KD_CONFIG_WRITE, 1},
      {"the stored CRC, another length", nullptr, same_crc_longer, KP_OK, KD_CONFIG_WRITE, 0},
      {"the stored length, another CRC", nullptr, same_len_other_crc, KP_OK, KD_CONFIG_WRITE, 0},
      {"while calibrating", [](Link& u) { kd_cal_start(u.s, 0, 1); }, [&] { return begin(other); }, KP_BAD_STATE,
       KD_CALIBRATING, 0},
      {"a store smaller than the largest text, one byte over it", [](Link& u) { u.faults.capacity = 1000; },
       [&] { return req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(1001, 0)); }, KP_OUT_OF_RANGE, KD_IDLE, 0},
      {"a store smaller than the largest text, all of it", [](Link& u) { u.faults.capacity = 1000; },
       [&] { return req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(1000, 0)); }, KP_OK, KD_CONFIG_WRITE, 0},
      {"a store larger than the largest text", [](Link& u) { u.faults.capacity = KD_TEXT_MAX + 100; },
       [&] { return req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(KD_TEXT_MAX + 1, 0)); }, KP_OUT_OF_RANGE, KD_IDLE, 0},
      {"a keyboard question waiting",
       [](Link& u) { ASSERT_EQ(u.write(replaced("keyboard_enabled = false", "keyboard_enabled = true")).status, KP_PENDING); },
       [&] { return begin(other); }, KP_BUSY, KD_CONFIG_WRITE, 0},
      {"a restart question waiting", [](Link& u) { ASSERT_EQ(u.req(KP_CMD_REBOOT, {1}).status, KP_PENDING); },
       [&] { return begin(other); }, KP_OK, KD_CONFIG_WRITE, 0},
      {"a read open, the store fails to begin",
       [](Link& u) {
         ASSERT_EQ(u.req(KP_CMD_CONFIG_READ_BEGIN).status, KP_OK);
         u.faults.begin = true;
       },
       [&] { return begin(other); }, KP_FLASH_ERROR, KD_IDLE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    if (c.before) c.before(*this);
    // Counted just before the begin, so that discards during the preparation do not enter the
    // comparison. A failed begin must add exactly one, and every other outcome in the table none.
    const int discards = faults.discards;
    EXPECT_EQ(c.begin().status, c.status);
    EXPECT_EQ(s->transfer_state, c.state);
    EXPECT_EQ(s->xfer.noop, c.noop);
    EXPECT_EQ(faults.discards - discards, c.status == KP_FLASH_ERROR) << "a failed begin is discarded";
  }
}

// Chunks: none without a write, one of no bytes is taken, a failed append ends the write, and each chunk
// renews the write's five seconds.
TEST_F(Link, WriteChunks) {
  const std::string t = replaced("name = \"KORVEN\"", "name = \"CHUNKS\"");
  EXPECT_EQ(chunks(t).status, KP_BAD_STATE);
  ASSERT_EQ(begin(t).status, KP_OK);
  kp_packet r = chunks(t, 0, 55);
  ASSERT_EQ(r.status, KP_OK);
  EXPECT_EQ(bytes_of(r), (std::vector<uint8_t>{0, 0, 0, 0}));
  r = chunks(t, 55, 110);
  EXPECT_EQ(bytes_of(r), (std::vector<uint8_t>{55, 0, 0, 0}));
  // A chunk with no bytes, at the position reached so far. It is answered with its offset like any
  // other and does not move the transfer on, as the next real chunk also starts at 110.
  kp_packet q = chunk(110, t, 0, 0), empty{};
  q.cmd = KP_CMD_CONFIG_WRITE_CHUNK;
  kd_handle(s, &q, &empty);
  EXPECT_EQ(empty.status, KP_OK);
  EXPECT_EQ(bytes_of(empty), (std::vector<uint8_t>{110, 0, 0, 0}));
  run(4000);
  // Sent 4 s after the others. When the clock reaches 8000 the begin is more than five seconds
  // old, so the write can still be open only because this chunk renewed its time.
  ASSERT_EQ(chunks(t, 110, 165).status, KP_OK);
  run(4000);
  EXPECT_EQ(s->transfer_state, KD_CONFIG_WRITE) << "the last chunk came 4 s ago";
  faults.append = true;
  const int discards = faults.discards;
  EXPECT_EQ(chunks(t, 165, 220).status, KP_FLASH_ERROR);
  EXPECT_EQ(s->transfer_state, KD_IDLE);
  EXPECT_EQ(faults.discards - discards, 1);
}

}  // namespace

namespace {

// What a commit answers and leaves, from the transfer that came before it.
TEST_F(Link, CommitOutcomes) {
  const std::string stored = stored_text();
  const std::string good = replaced("name = \"KORVEN\"", "name = \"COMMIT\"");
  const std::string renamed = replaced("msc_enabled = true", "msc_enabled = true\nname = \"KORVEN Pads\"");
  const std::string keyboard = replaced("keyboard_enabled = false", "keyboard_enabled = true");
  const std::string invalid = replaced("brightness = 60", "brightness = 600");
  std::string same_length = stored;
  // Same length as the stored text with one letter changed. It is sent under the stored length and
  // CRC, which the unit takes for a rewrite that needs no flash. The commit must still check the
  // bytes that arrived, or it would accept a text it never stored.
  same_length[stored.find("KORVEN")] = 'Q';
  const struct Case {
    const char* what;
    std::function<void(Link&)> before;
    uint8_t status;
    std::vector<uint8_t> payload;  // for Ok and Pending: the first byte
    uint8_t state;
  } cases[] = {
      {"a new text", [&](Link& u) { u.begin(good), u.chunks(good); }, KP_OK, {0}, KD_IDLE},
      {"a new USB name", [&](Link& u) { u.begin(renamed), u.chunks(renamed); }, KP_OK, {1}, KD_IDLE},
      {"half of it", [&](Link& u) { u.begin(good), u.chunks(good, 0, good.size() / 2); }, KP_CRC_MISMATCH, {}, KD_IDLE},
      {"a CRC that is not the text's", [&](Link& u) { u.begin(good, 1), u.chunks(good); }, KP_CRC_MISMATCH, {}, KD_IDLE},
      {"the stored text again", [&](Link& u) { u.begin(stored), u.chunks(stored); }, KP_OK, {0}, KD_IDLE},
      {"the stored length and CRC, other bytes", [&](Link& u) { u.begin(stored), u.chunks(same_length); },
       KP_CRC_MISMATCH, {}, KD_IDLE},
      {"the store loses what was written",
       [&](Link& u) { u.begin(good), u.chunks(good), u.faults.written = true; }, KP_FLASH_ERROR, {}, KD_IDLE},
      {"the store fails to commit", [&](Link& u) { u.begin(good), u.chunks(good), u.faults.commit = true; },
       KP_FLASH_ERROR, {}, KD_IDLE},
      {"a text the unit refuses", [&](Link& u) { u.begin(invalid), u.chunks(invalid); }, KP_VALIDATION, {}, KD_IDLE},
      {"the keyboard while a restart question waits",
       [&](Link& u) { u.req(KP_CMD_REBOOT, {1}), u.begin(keyboard), u.chunks(keyboard); }, KP_BUSY, {}, KD_IDLE},
      {"again while the keyboard question waits",
       [&](Link& u) { u.begin(keyboard), u.chunks(keyboard), u.req(KP_CMD_CONFIG_COMMIT); }, KP_PENDING,
       {KD_CONFIRM_KEYBOARD}, KD_CONFIG_WRITE},
      {"a new text while a restart question waits",
       [&](Link& u) { u.req(KP_CMD_REBOOT, {1}), u.begin(good), u.chunks(good); }, KP_OK, {0}, KD_IDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const int32_t generation = s->generation;
    const uint32_t crc = s->stored_crc;
    c.before(*this);
    uint8_t status = 0;
    const std::vector<uint8_t> payload = commit(status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(s->transfer_state, c.state);
    if (status == KP_OK || status == KP_PENDING) {
      // An accepted commit answers one byte, 1 when the unit will re-enumerate. A pending one
      // answers three: the action asked about and the 16-bit time left. A refused text gets six
      // bytes, and the other errors get none.
      EXPECT_EQ(payload.size(), status == KP_OK ? 1u : 3u);
      EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 1), c.payload);
    } else if (status == KP_VALIDATION) {
      EXPECT_EQ(payload.size(), 6u);
    } else {
      EXPECT_TRUE(payload.empty());
    }
    // Compares two yes-or-no facts: the settings were applied again exactly when the stored CRC
    // changed. Failed commits and the rewrite of the same text have to leave both alone.
    EXPECT_EQ(s->generation != generation, s->stored_crc != crc) << "only a changed text is applied again";
    // Only a new USB identity restarts the unit, after telling the host.
    auto ev = events();
    // The status has to be checked as well, because a pending commit carries the keyboard action
    // in the same byte and must not be taken for a restart. No time passes in this test, so the
    // restart has to be ready right after the commit.
    const bool reenumerates = !payload.empty() && status == KP_OK && payload[0] == 1;
    EXPECT_EQ(kd_take_reboot(s), reenumerates ? 1u : 0u);
    EXPECT_EQ(!ev.empty() && ev.back() == std::vector<uint8_t>{KD_EV_REENUMERATING}, reenumerates);
  }
}

// A write of the stored text again ends a running preview and drops settings changed on the unit since.
TEST_F(Link, StoredTextAgainReloadsIt) {
  const std::string stored = stored_text();
  const struct {
    const char* what;
    std::function<void(Link&)> before;
  } cases[] = {
      {"a preview", [](Link& u) {
         ASSERT_EQ(preview(u, replaced("name = \"KORVEN\"", "name = \"SEEN\""), 0, 0, {}).status, KP_OK);
       }},
      {"a preset chosen on the unit", [](Link& u) { ASSERT_TRUE(kd_set_preset(u.s, 3)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before(*this);
    // Makes sure the preparation left something to undo, since otherwise the checks below would
    // pass without proving anything. The clock is not run, so a preset chosen on the unit is still
    // waiting to be written. There is no fresh unit per row; each row ends with the stored text in
    // force again.
    ASSERT_TRUE(s->preview.running || s->deferred_count > 0);
    begin(stored);
    chunks(stored);
    uint8_t status = 0;
    commit(status);
    EXPECT_EQ(status, KP_OK);
    EXPECT_FALSE(s->preview.running);
    EXPECT_EQ(s->deferred_count, 0);
    EXPECT_STREQ(s->live.name, "KORVEN");
    EXPECT_EQ(s->live.active_preset, 1);
    EXPECT_EQ(s->stored_crc, kp_crc32(stored.data(), stored.size()));
  }
}

}  // namespace

namespace {

// A PREVIEW_BEGIN payload of 16 bytes with the two keep fields. The CRC is left at 0, because it
// is compared at the apply and these payloads go no further than the begin.
std::vector<uint8_t> keeping(uint32_t len, uint32_t prefix, uint32_t tail) {
  std::vector<uint8_t> p = Unit::u32s(len, 0), k = Unit::u32s(prefix, tail);
  p.insert(p.end(), k.begin(), k.end());
  return p;
}

// PREVIEW_BEGIN's checks, and how much of the text applied before it may keep.
TEST_F(Unit, PreviewBeginChecks) {
  const std::string t = factory();
  const uint32_t L = (uint32_t)t.size();
  std::vector<uint8_t> fifteen = u32s(100, 0);
  // Eight bytes of length and CRC plus seven more, one short of both keep fields. The unit must
  // ignore the incomplete rest; reading it as numbers would ask for far more than was ever
  // applied.
  fifteen.insert(fifteen.end(), {1, 2, 3, 4, 5, 6, 7});
  enum Before { APPLIED, BEGUN, ONE_BYTE_REFUSED, WRITING };
  const struct Case {
    const char* what;
    Before before;
    std::vector<uint8_t> payload;
    uint8_t status;
  } cases[] = {
      {"seven bytes", APPLIED, {1, 0, 0, 0, 0, 0, 0}, KP_BAD_LENGTH},
      {"no length", APPLIED, u32s(0, 0), KP_OUT_OF_RANGE},
      {"fifteen bytes: nothing kept", APPLIED, fifteen, KP_OK},
      {"keep all of the new text", APPLIED, keeping(100, 60, 40), KP_OK},
      {"keep more than the new text", APPLIED, keeping(100, 60, 41), KP_OUT_OF_RANGE},
      {"keep all that was applied", APPLIED, keeping(L + 100, L - 1, 1), KP_OK},
      {"keep more than was applied", APPLIED, keeping(L + 100, L, 1), KP_OUT_OF_RANGE},
      {"keep a byte of prefix after a begin without apply", BEGUN, keeping(100, 1, 0), KP_OUT_OF_RANGE},
      {"keep a byte of tail after a begin without apply", BEGUN, keeping(100, 0, 1), KP_OUT_OF_RANGE},
      {"keep the byte of a refused one-byte text", ONE_BYTE_REFUSED, keeping(1, 1, 0), KP_OK},
      {"while a write is open", WRITING, u32s(100, 0), KP_BAD_STATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ends a write that is still open, since no preview can begin beside it.
    req(KP_CMD_CONFIG_ABORT);
    if (c.before == APPLIED) ASSERT_EQ(preview(*this, t, 0, 0, {}).status, KP_OK);
    if (c.before == BEGUN) {
      ASSERT_EQ(preview(*this, t, 0, 0, {}).status, KP_OK);
      ASSERT_EQ(req(KP_CMD_PREVIEW_BEGIN, u32s(100, 0)).status, KP_OK);
    }
    if (c.before == ONE_BYTE_REFUSED) ASSERT_EQ(preview(*this, "x", 0, 0, {}).status, KP_VALIDATION);
    if (c.before == WRITING) ASSERT_EQ(req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(100, 0)).status, KP_OK);
    EXPECT_EQ(req(KP_CMD_PREVIEW_BEGIN, c.payload).status, c.status);
  }
}

// PREVIEW_CHUNK and PREVIEW_APPLY: the offset is answered, an apply needs its own begin, a text not all sent
// is refused even when the buffer still holds it, and a refused text leaves the unit's own reject line.
TEST_F(Unit, PreviewChunksAndApply) {
  const std::string t = replaced("name = \"KORVEN\"", "name = \"PREVIEW\"");
  EXPECT_EQ(req(KP_CMD_PREVIEW_APPLY).status, KP_BAD_STATE);

  uint32_t stamps = 0;
  kd_host_ops ops{};
  // A clock that moves on by one with each reading. The reply holds three 32-bit durations, so
  // each comes out as 1 when the unit reads the clock once at every boundary between its steps; an
  // additional reading inside a step would make it 2.
  ops.timestamp = [](void* c) { return ++*static_cast<uint32_t*>(c); };
  s->ops = &ops;
  s->host_ctx = &stamps;
  const int32_t generation = s->generation;
  kp_packet r = preview(*this, t, 0, 0, {});
  ASSERT_EQ(r.status, KP_OK);
  EXPECT_EQ(bytes_of(r),
            (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));  // check, validate, apply
  EXPECT_NE(s->generation, generation);
  EXPECT_STREQ(s->live.name, "PREVIEW");
  EXPECT_EQ(req(KP_CMD_PREVIEW_APPLY).status, KP_BAD_STATE) << "applied once";

  const uint32_t len = (uint32_t)t.size(), crc = kp_crc32(t.data(), t.size());
  auto send = [&](uint32_t from, uint32_t to) {
    for (uint32_t off = from; off < to; off += 55) {
      kp_packet q = chunk(off, t, std::min<size_t>(55, to - off), (uint8_t)std::min<size_t>(55, to - off));
      q.cmd = KP_CMD_PREVIEW_CHUNK;
      kd_handle(s, &q, &r);
      ASSERT_EQ(r.status, KP_OK);
      std::vector<uint8_t> at = u32s(off, 0);
      // Keeps the first four bytes, so that the offset alone is left as the expected reply to a
      // chunk.
      at.resize(4);
      EXPECT_EQ(bytes_of(r), at);
    }
  };
  ASSERT_EQ(req(KP_CMD_PREVIEW_BEGIN, u32s(len, crc)).status, KP_OK);
  // The buffer still holds this very text from the apply before, so a CRC taken over the buffer
  // would match. Only the number of bytes sent since the new begin shows that the text is
  // incomplete.
  send(0, 110);
  EXPECT_EQ(req(KP_CMD_PREVIEW_APPLY).status, KP_CRC_MISMATCH) << "110 bytes sent of the text the buffer holds";
  ASSERT_EQ(req(KP_CMD_PREVIEW_BEGIN, u32s(len, crc + 1)).status, KP_OK);
  send(0, len);
  EXPECT_EQ(req(KP_CMD_PREVIEW_APPLY).status, KP_CRC_MISMATCH) << "all of it, another CRC";

  std::strcpy(s->reject, "kept");
  r = preview(*this, replaced("brightness = 60", "brightness = 600"), 0, 0, {});
  EXPECT_EQ(r.status, KP_VALIDATION);
  EXPECT_EQ(r.len, 6);
  // The reason for the refusal goes to the host in the six-byte reply. The unit's own line belongs
  // to its stored text, which a preview does not touch.
  EXPECT_STREQ(s->reject, "kept");

  ASSERT_EQ(req(KP_CMD_PREVIEW_BEGIN, u32s(len, crc)).status, KP_OK);
  send(0, len);
  ASSERT_EQ(req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(100, 0)).status, KP_OK);
  EXPECT_EQ(req(KP_CMD_PREVIEW_APPLY).status, KP_BAD_STATE) << "a write is open";
}

// PREVIEW_END closes a preview being sent, and cancels a preset change that waits for the preview to end.
TEST_F(Unit, PreviewEndCancelsWhatWaitsForIt) {
  const std::string t = factory();
  ASSERT_EQ(req(KP_CMD_PREVIEW_BEGIN, u32s((uint32_t)t.size(), kp_crc32(t.data(), t.size()))).status, KP_OK);
  ASSERT_EQ(req(KP_CMD_PREVIEW_END).status, KP_OK);
  kp_packet q = chunk(0, t, 55, 55), r{};
  q.cmd = KP_CMD_PREVIEW_CHUNK;
  kd_handle(s, &q, &r);
  EXPECT_EQ(r.status, KP_BAD_STATE);

  ASSERT_EQ(preview(*this, t, 0, 0, {}).status, KP_OK);
  ASSERT_EQ(req(KP_CMD_PRESET_SELECT, {5}).status, KP_OK);  // waits for the preview to end
  ASSERT_EQ(req(KP_CMD_PREVIEW_END).status, KP_OK);
  ASSERT_EQ(preview(*this, t, 0, 0, {}).status, KP_OK);
  // Just long enough to reach one service call. If the preset change from before were still
  // waiting, it would end the new preview here and switch to preset 5.
  run(5);
  EXPECT_EQ(s->preview.running, 1) << "the new preview goes on";
  EXPECT_EQ(s->live.active_preset, 1);
}

}  // namespace

namespace {

// A channel is ready once its sweep covers half the ADC range and both of its ends were held 50 samples.
TEST_F(Unit, CalibrationPollReadiness) {
  ASSERT_EQ(req(KP_CMD_CAL_START, {0, 15}).status, KP_OK);
  const struct Case {
    uint16_t minimum, maximum, low_hold, high_hold;
    uint8_t ready;
  } cases[] = {
      {100, 100 + 2047, 50, 50, 0xF}, {100, 100 + 2046, 50, 50, 0}, {0, 4095, 49, 50, 0},
      {0, 4095, 50, 49, 0},           {0xFFFF, 4095, 50, 50, 0},
  };
  for (const Case& c : cases) {
    for (int n = 0; n < 4; n++) {
      // Written straight into the state, and no tick runs before the poll, so the values reach the
      // readiness check exactly as the row gives them.
      s->cal.minimum[n] = c.minimum;
      s->cal.maximum[n] = c.maximum;
      s->cal.low_hold[n] = c.low_hold;
      s->cal.high_hold[n] = c.high_hold;
    }
    const kp_packet r = req(KP_CMD_CAL_POLL);
    ASSERT_EQ(r.status, KP_OK);
    EXPECT_EQ(r.payload[2], c.ready) << c.minimum << ".." << c.maximum << " held " << c.low_hold << "/"
                                     << c.high_hold;
  }
}

// CAL_MARK answers the points it took; CAL_STOP saves only when asked, answers the channels it refused, and
// a save the store fails is a flash error.
TEST_F(Link, CalibrationMarkAndStop) {
  ASSERT_EQ(req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(100, 0)).status, KP_OK);
  EXPECT_EQ(req(KP_CMD_CAL_START, {0, 1}).status, KP_BAD_STATE) << "a write is open";
  req(KP_CMD_CONFIG_ABORT);

  ASSERT_EQ(req(KP_CMD_CAL_START, {0, 15}).status, KP_OK);
  run(20, 1000);
  kp_packet r = req(KP_CMD_CAL_MARK, {1});
  ASSERT_EQ(r.status, KP_OK);
  EXPECT_EQ(bytes_of(r),
            (std::vector<uint8_t>{2, 0xE8, 3, 0xE8, 3, 0xE8, 3, 0xE8, 3}));  // marked point 1; 1000 on each
  req(KP_CMD_CAL_STOP);

  const struct Case {
    const char* what;
    uint8_t mask, swept;
    std::vector<uint8_t> stop;
    bool store_fails;
    uint8_t status;
    std::vector<uint8_t> payload;
    bool saved;
  } cases[] = {
      {"not asked to save", 1, 1, {0}, false, KP_OK, {0}, false},
      {"nothing said", 1, 1, {}, false, KP_OK, {0}, false},
      {"asked to save", 1, 1, {1}, false, KP_OK, {0}, true},
      {"the second channel never moved", 3, 1, {1}, false, KP_OK, {2}, true},
      {"the first channel never moved", 3, 2, {1}, false, KP_OK, {1}, false},
      {"the store fails", 1, 1, {1}, true, KP_FLASH_ERROR, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    ASSERT_EQ(req(KP_CMD_CAL_START, {0, c.mask}).status, KP_OK);
    for (int n = 0; n < 4; n++)
      if (c.swept & (1u << n)) s->cal.minimum[n] = 100, s->cal.maximum[n] = 3900;
    faults.begin = c.store_fails;
    r = req(KP_CMD_CAL_STOP, c.stop);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(bytes_of(r), c.payload);
    // Looks at the first channel alone. In the row where the second channel never moved, the first
    // is still saved although the reply names a refused one; in the next row it is the other way
    // round, and so nothing is expected here.
    EXPECT_EQ(s->live.fader_cal[0].valid, c.saved);
    EXPECT_EQ(s->transfer_state, KD_IDLE);
  }
}

}  // namespace

namespace {

// LED_BRIGHTNESS sets a level for the host's lights, or with 255 hands the level back to the configured one.
TEST_F(Unit, HostBrightness) {
  const struct {
    uint8_t value;
    // The expected level is signed because 255 is stored as -1, meaning that the host has set
    // none. The level 0 is a real one and must stay distinct from that.
    int16_t level;
  } cases[] = {{0, 0}, {100, 100}, {255, -1}};
  for (const auto& c : cases) {
    ASSERT_EQ(req(KP_CMD_LED_BRIGHTNESS, {c.value}).status, KP_OK);
    EXPECT_EQ(s->leds.brightness, c.level) << int(c.value);
  }
}

// ADC_CAPTURE: count 0 takes the whole buffer, a read answers at most 25 samples from its offset and none
// past the end, and each form needs its argument.
TEST_F(Unit, AdcCaptureReads) {
  s->adc_capture_available = 1;
  EXPECT_EQ(req(KP_CMD_ADC_CAPTURE, {0}).status, KP_BAD_LENGTH);
  EXPECT_EQ(req(KP_CMD_ADC_CAPTURE, {1}).status, KP_BAD_LENGTH);
  kp_packet r = req(KP_CMD_ADC_CAPTURE, {0, 0, 0});
  ASSERT_EQ(r.status, KP_OK);
  EXPECT_EQ(r.payload[0] | r.payload[1] << 8, KADC_CAPTURE_MAX);
  ASSERT_EQ(req(KP_CMD_ADC_CAPTURE, {0, 60, 0}).status, KP_OK);
  std::vector<kadc_word> words;
  // Sixty rounds over the eight channels, with a value that rises by one per round.
  for (unsigned i = 0; i < 8 * 60; i++) words.push_back(kadc_make(7 - i % 8, 100 + i / 8));
  kadc_capture_feed(&s->capture, words.data(), (unsigned)words.size(), (uint32_t)words.size());
  const uint16_t count = s->capture.count;
  ASSERT_GE(count, 30);
  const struct {
    uint16_t offset;
    unsigned n;
  } reads[] = {{0, 25}, {uint16_t(count - 26), 25}, {uint16_t(count - 25), 25}, {uint16_t(count - 24), 24},
               {uint16_t(count - 1), 1}, {count, 0}};
  for (const auto& c : reads) {
    r = req(KP_CMD_ADC_CAPTURE, {1, uint8_t(c.offset), uint8_t(c.offset >> 8)});
    ASSERT_EQ(r.status, KP_OK) << c.offset;
    ASSERT_EQ(r.len, 9 + 2 * c.n) << c.offset;
    EXPECT_EQ(r.payload[8], c.n) << c.offset;
    for (unsigned i = 0; i < c.n; i++)
      EXPECT_EQ(r.payload[9 + 2 * i] | r.payload[10 + 2 * i] << 8, s->capture.samples[c.offset + i]) << c.offset;
  }
  r = req(KP_CMD_ADC_CAPTURE, {2});
  EXPECT_EQ(bytes_of(r), std::vector<uint8_t>{s->capture.state});
}

// Releasing an injected key gives it back to the unit whether it was held or let go.
TEST_F(Unit, InjectedKeyRelease) {
  for (uint8_t held : {0, 1}) {
    ASSERT_EQ(req(KP_CMD_INPUT_INJECT, {2, 5, held, 0}).status, KP_OK);
    ASSERT_EQ(req(KP_CMD_INPUT_INJECT, {2, 5, 0xFF, 0xFF}).status, KP_OK);
    EXPECT_FALSE(kd_inject_overrides_key(s, 5)) << int(held);
    EXPECT_EQ(s->inject.key_set & (1u << 5), 0u) << int(held);
  }
}

// DIAG answers the counters in their places and, with 1, clears them all but the kept count.
TEST_F(Unit, DiagnosticsReplyAndReset) {
  s->diag.now_jumps = 0x01020304;
  s->diag.now_jump_max_ms = 0x0506;
  s->diag.frame_gap_max_ms = 0x0708;
  s->diag.erase_n = 0x090A0B0C;
  s->diag.rest_waits = 0x0D0E0F10;
  s->diag.kept = 0x11121314;
  // The counters are given different bytes so that a field in the wrong place or the wrong order
  // shows. The zeros in between belong to counters this test does not set, and they are compared
  // as well.
  const std::vector<uint8_t> full = {1,    0,    0,    0,    0,    4,    3,    2,    1,    6,    5,    8,    7,
                                     0x0C, 0x0B, 0x0A, 0x09, 0,    0,    0,    0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0x10, 0x0F, 0x0E, 0x0D, 0x14, 0x13, 0x12, 0x11};
  EXPECT_EQ(bytes_of(req(KP_CMD_DIAG)), full);
  EXPECT_EQ(bytes_of(req(KP_CMD_DIAG, {0})), full);
  EXPECT_EQ(bytes_of(req(KP_CMD_DIAG, {1})), full) << "the reply of a reset has the counters before it";
  std::vector<uint8_t> cleared(full.size(), 0);
  cleared[0] = 1;
  // The kept count fills the last four bytes and is the one counter that survives the reset. The
  // leading 1 is not a counter and stays too.
  std::copy(full.end() - 4, full.end(), cleared.end() - 4);
  EXPECT_EQ(bytes_of(req(KP_CMD_DIAG)), cleared);
}

// READ_BEGIN: busy during a write, a flash error when settings changed on the unit cannot be saved first;
// it opens a read only from idle and only when something is stored.
TEST_F(Link, ReadBegin) {
  ASSERT_EQ(req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(100, 0)).status, KP_OK);
  EXPECT_EQ(req(KP_CMD_CONFIG_READ_BEGIN).status, KP_BUSY);
  req(KP_CMD_CONFIG_ABORT);

  ASSERT_TRUE(kd_set_brightness(s, 30));
  faults.begin = true;
  // The changed brightness is not in the stored text yet, so a read now would give the host an
  // outdated one. As the store cannot take the change, the request fails and opens nothing.
  EXPECT_EQ(req(KP_CMD_CONFIG_READ_BEGIN).status, KP_FLASH_ERROR);
  faults.begin = false;

  ASSERT_EQ(req(KP_CMD_CAL_START, {0, 1}).status, KP_OK);
  kp_packet r = req(KP_CMD_CONFIG_READ_BEGIN);
  EXPECT_EQ(r.status, KP_OK);
  EXPECT_EQ(bytes_of(r), u32s(s->stored_len, s->stored_crc));
  // Length and CRC are answered during a calibration as well, but the calibration stays the active
  // transfer. Switching to a read would break it off.
  EXPECT_EQ(s->transfer_state, KD_CALIBRATING);
  req(KP_CMD_CAL_STOP);

  // Set directly, since the unit always comes up with a text in this fixture.
  s->stored_len = 0;
  EXPECT_EQ(req(KP_CMD_CONFIG_READ_BEGIN).status, KP_OK);
  EXPECT_EQ(s->transfer_state, KD_IDLE) << "nothing stored to read";
}

// A store may lack the calls for its text and its size: nothing to read, and no room to write.
TEST_F(Unit, StoreWithoutTextOrSize) {
  ks_store bare = ks_slots_store;
  bare.active = nullptr;
  bare.capacity = nullptr;
  s->store = &bare;
  kp_packet r = req(KP_CMD_CONFIG_READ_CHUNK, {0, 0, 0, 0});
  ASSERT_EQ(r.status, KP_OK);
  // Four bytes of offset and a count of 0: a missing text is read as an empty one, not reported as
  // an error.
  EXPECT_EQ(bytes_of(r), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  r = req(KP_CMD_GET_CAPABILITIES);
  ASSERT_EQ(r.status, KP_OK);
  EXPECT_EQ(std::vector<uint8_t>(r.payload + 10, r.payload + 12), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(r.payload + 20, r.payload + 24), (std::vector<uint8_t>{0, 0, 0, 0}));
  // Without a size call the capacity counts as 0, so even a text of one byte is too large. The
  // unit must check for the missing calls itself, because both members are null here.
  EXPECT_EQ(req(KP_CMD_CONFIG_WRITE_BEGIN, u32s(1, 0)).status, KP_OUT_OF_RANGE);
}

}  // namespace
