/*
 * Tests the client side of document transfers and the decoding of ADC chunks against a scripted
 * unit. The script hands out its listed answers in order, then turns to its fallback, and logs
 * each request with the way it was sent. Tests run a transfer to its end or to an error, then
 * compare that log with the expected payloads. Timing tests share a fake clock between the
 * transfer and the script.
 */
#include <gtest/gtest.h>

#include "device/adc_capture_chunk.hpp"
#include "device/config_read.hpp"
#include "device/config_write.hpp"
#include "device/preview_send.hpp"
#include "device_scripted_unit.hpp"
#include "protocol/commands.hpp"
#include "util/crc32.hpp"

namespace korven {
namespace {

using testing::fail;
using testing::FakeClock;
using testing::ok;
using testing::Scripted;
using testing::Via;
using testing::u32s;
using testing::with_status;

// The alphabet repeats every 26 characters, which does not divide the chunk size of 55, so
// neighbouring chunks differ and a misplaced one changes the text.
std::string document(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

// Serves CONFIG_READ_* from a stored document the way a unit does.
testing::Answer read_unit(std::string stored, std::uint32_t announced_crc) {
  // Both values are captured by copy because the answer function outlives this call. The CRC is
  // passed separately so that a test can announce a wrong one.
  return [stored, announced_crc](const Frame& r) -> Result<Frame, DeviceError> {
    if (r.cmd == cmd::CONFIG_READ_BEGIN)
      return Frame{r.cmd, r.seq, 0, u32s({static_cast<std::uint32_t>(stored.size()), announced_crc})};
    const std::uint32_t offset = get_u32(r.payload, 0);
    // The requested offset must not lie beyond the stored text, or the subtraction would wrap. For
    // 111 bytes the counts are 55, 55 and 1.
    const std::size_t k = std::min<std::size_t>(55, stored.size() - offset);
    Bytes p = u32s({offset});
    p.push_back(static_cast<std::uint8_t>(k));
    p.insert(p.end(), stored.begin() + offset, stored.begin() + offset + k);
    return Frame{r.cmd, r.seq, 0, p};
  };
}

TEST(DeviceTransfer, ReadsA111ByteDocument) {
  const std::string text = document(111);
  Scripted s;
  s.script->fallback = read_unit(text, crc32(text));
  auto got = s.client.read_config();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, text);
  const auto& log = s.script->log;
  // One begin plus three chunks. No further request follows the one-byte chunk at 110, because the
  // announced length has been reached.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].request.cmd, cmd::CONFIG_READ_BEGIN);
  EXPECT_EQ(log[0].via, Via::Slow);
  EXPECT_TRUE(log[0].request.payload.empty());
  EXPECT_EQ(log[1].request.payload, u32s({0}));
  EXPECT_EQ(log[2].request.payload, u32s({55}));
  EXPECT_EQ(log[3].request.payload, u32s({110}));
  EXPECT_EQ(log[3].via, Via::Normal);
}

TEST(DeviceTransfer, ReadEdges) {
  Scripted empty;
  // A length of zero is complete at once: the first step reports the end without asking for a
  // chunk, so the log holds the begin alone.
  empty.script->answers = {ok(u32s({0, 0}))};
  auto read = ConfigRead::begin(empty.client);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->step(empty.client).value(), true);
  EXPECT_EQ(read->finish().value(), "");
  EXPECT_EQ(empty.script->log.size(), 1u);

  // More bytes than remain: kept, but the CRC covers the announced length only.
  Scripted extra;
  extra.script->answers = {ok(u32s({3, crc32(std::string_view("abc"))})),
                           ok({0, 0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'})};
  EXPECT_EQ(extra.client.read_config().value(), "abc");

  Scripted stops;
  // A chunk with no bytes while ten are still due has to end the read, or it would ask for the
  // same offset forever.
  stops.script->answers = {ok(u32s({10, 0})), ok({0, 0, 0, 0, 0})};
  EXPECT_EQ(stops.client.read_config().error().display(),
            "the device stopped sending before the end of the file");

  Scripted changed;
  // The bytes arrive intact, but the announced CRC is not theirs, which the client reports as a
  // document that changed during the read.
  changed.script->fallback = read_unit(document(60), 1234);
  EXPECT_EQ(changed.client.read_config().error().display(),
            "config.toml changed while it was being read; read it again");

  // 0xC3 opens a two-byte UTF-8 sequence that the text never completes. The CRC is right, so the
  // failure comes from the text check, which names index 2.
  const std::string bad_utf8 = "ok\xC3";
  Scripted invalid;
  invalid.script->fallback = read_unit(bad_utf8, crc32(bad_utf8));
  EXPECT_EQ(invalid.client.read_config().error().display(), "incomplete utf-8 byte sequence from index 2");

  Scripted short_begin;
  // The begin reply needs eight bytes, length and CRC, so seven are too few. The chunk after it
  // claims four bytes but carries two.
  short_begin.script->answers = {ok(Bytes(7, 0))};
  EXPECT_EQ(short_begin.client.read_config().error(), DeviceError::short_reply(cmd::CONFIG_READ_BEGIN));
  Scripted short_chunk;
  short_chunk.script->answers = {ok(u32s({10, 0})), ok({0, 0, 0, 0, 4, 'a', 'b'})};
  EXPECT_EQ(short_chunk.client.read_config().error(), DeviceError::short_reply(cmd::CONFIG_READ_CHUNK));
}

TEST(DeviceTransfer, ReadLengthIsCapped) {
  Scripted s;
  // One answer for each of the five begins below. The pairs sit on both sides of a limit: 130817
  // and 130816 for the default, 101 and 100 for the explicit one.
  s.script->answers = {ok(u32s({0xFFFFFFFF, 0})), ok(u32s({kDefaultConfigMaxBytes + 1, 0})),
                       ok(u32s({kDefaultConfigMaxBytes, 0})), ok(u32s({101, 0})), ok(u32s({100, 0}))};
  auto huge = ConfigRead::begin(s.client);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().display(),
            "the device announced a config.toml of 4294967295 bytes, more than the 130816 it can store");
  EXPECT_FALSE(ConfigRead::begin(s.client));
  auto at_cap = ConfigRead::begin(s.client);
  ASSERT_TRUE(at_cap);
  // Room for the announced length is reserved at the beginning, so the cap has to be checked
  // first; otherwise 0xFFFFFFFF would ask for about 4 GB.
  EXPECT_GE(at_cap->data.capacity(), kDefaultConfigMaxBytes);
  EXPECT_FALSE(ConfigRead::begin(s.client, 100));
  EXPECT_TRUE(ConfigRead::begin(s.client, 100));
  EXPECT_EQ(s.script->log.size(), 5u);  // no chunk was asked for
}

TEST(DeviceTransfer, ReadChunkMustEchoItsOffset) {
  const std::string text = document(60);
  Scripted s;
  Bytes first = u32s({0});
  first.push_back(55);
  first.insert(first.end(), text.begin(), text.begin() + 55);
  // The data is correct for offset 54, so the echoed offset is the one sign that the reply does
  // not belong to the request for 55.
  Bytes wrong = u32s({54});
  wrong.push_back(5);
  wrong.insert(wrong.end(), text.begin() + 54, text.begin() + 59);
  s.script->answers = {ok(u32s({60, crc32(text)})), ok(first), ok(wrong)};
  auto got = s.client.read_config();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "the device sent the bytes at offset 54 when asked for offset 55");
}

TEST(DeviceTransfer, WriteWaitsForConfirmation) {
  const std::string text = document(111);
  FakeClock clock;
  Scripted s;
  // The script needs the clock to stamp its log entries, which the spacing check at the end relies
  // on.
  s.script->clock = &clock;
  // The first byte is the confirmation state: 1 still waiting, 2 decided. In a decided answer byte
  // 4 is the resulting status and the last byte says whether the device re-enumerates.
  const Bytes waiting = {1, 1, 0x10, 0x27, 0, 0};
  const Bytes yes = {2, 1, 0, 0, 0, 1};
  // Begin, three chunks, then a commit answered with status 10, which means that a confirmation is
  // pending. Two waiting replies and the decision follow.
  s.script->answers = {ok(),        ok(),        ok(),   ok(), with_status(10, {1, 0x30, 0x75}),
                       ok(waiting), ok(waiting), ok(yes)};

  auto write = ConfigWrite::begin(s.client, as_bytes(text));
  ASSERT_TRUE(write);
  WriteStep last{};
  int steps = 0;
  while (!last.finished) {
    auto step = write->step(s.client, clock);
    ASSERT_TRUE(step) << step.error().display();
    last = *step;
    // Turns a write that never finishes into a failed test instead of a hang.
    ASSERT_LT(++steps, 1000);
  }
  EXPECT_TRUE(last.reenumerates);

  const auto& log = s.script->log;
  EXPECT_EQ(log[0].request.payload, u32s({111, crc32(text)}));
  EXPECT_EQ(log[0].via, Via::Slow);
  auto chunk = [&](std::uint32_t offset, std::size_t n) {
    Bytes p = u32s({offset});
    p.push_back(static_cast<std::uint8_t>(n));
    p.insert(p.end(), text.begin() + offset, text.begin() + offset + n);
    return p;
  };
  EXPECT_EQ(log[1].request.payload, chunk(0, 55));
  EXPECT_EQ(log[2].request.payload, chunk(55, 55));
  EXPECT_EQ(log[3].request.payload, chunk(110, 1));
  EXPECT_EQ(log[4].request.cmd, cmd::CONFIG_COMMIT);
  EXPECT_EQ(log[4].via, Via::Slow);
  ASSERT_EQ(log.size(), 8u);
  for (std::size_t i = 5; i < 8; ++i) {
    EXPECT_EQ(log[i].request.cmd, cmd::CONFIRM);
    EXPECT_EQ(log[i].request.payload, Bytes{0});
    // Polls are at least 100 ms apart, counting the gap between the commit and the first poll.
    EXPECT_GE(log[i].at_us - log[i - 1].at_us, 100'000u) << i;
  }
  EXPECT_TRUE(s.script->requests(cmd::CONFIG_ABORT).empty());
}

// Returns the error that stopped the write, or nullopt when it finished. The limit on steps keeps
// a transfer that never ends from hanging the test.
std::optional<DeviceError> run_to_end(ConfigWrite& write, Scripted& s, FakeClock& clock) {
  for (int i = 0; i < 100000; ++i) {
    auto step = write.step(s.client, clock);
    if (!step) return step.error();
    if (step->finished) return std::nullopt;
  }
  ADD_FAILURE() << "write never ended";
  return std::nullopt;
}

TEST(DeviceTransfer, ConfirmationOutcomes) {
  struct Case {
    Bytes answer;
    DeviceError error;
  };
  // In state 2 a nonzero byte 4 becomes the error of the commit, 0x14. Statuses 12 and 40 are both
  // folded into 8, the flash error. States 3, 4 and 0 become confirmation errors carrying that
  // state.
  const Case cases[] = {
      {{2, 1, 0, 0, 6, 0}, DeviceError::status(0x14, 6, "the configuration failed validation on the device")},
      {{2, 1, 0, 0, 11, 0},
       DeviceError::status(0x14, 11, "too many writes in a row; wait a minute and write again")},
      {{2, 1, 0, 0, 12, 0}, DeviceError::status(0x14, 8, "the device could not write flash")},
      {{2, 1, 0, 0, 40, 0}, DeviceError::status(0x14, 8, "the device could not write flash")},
      {{3, 1, 0, 0, 0, 0}, DeviceError::confirm(3)},
      {{4, 1, 0, 0, 0, 0}, DeviceError::confirm(4)},
      {{0, 0, 0, 0, 0, 0}, DeviceError::confirm(0)},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    Scripted s;
    s.script->answers = {ok(), ok(), with_status(10), ok(c.answer)};
    auto write = ConfigWrite::begin(s.client, as_bytes("x = 1"));
    EXPECT_EQ(run_to_end(*write, s, clock), c.error);
    // By this point the commit has been taken, so unlike the earlier failures in
    // WriteFailuresAbandonTheTransfer, no abort is sent.
    EXPECT_TRUE(s.script->requests(cmd::CONFIG_ABORT).empty());
  }
}

TEST(DeviceTransfer, ConfirmationGivesUpAfter35Seconds) {
  FakeClock clock;
  Scripted s;
  s.script->clock = &clock;
  s.script->answers = {ok(), ok(), with_status(10)};
  // The unit answers that it is still waiting for as long as it is asked, so only the client's own
  // deadline can end the write. That deadline gives the same error as a unit reporting state 4.
  s.script->fallback = ok({1, 1, 0x10, 0x27, 0, 0});
  auto write = ConfigWrite::begin(s.client, as_bytes("x = 1"));
  const std::uint64_t start = clock.now;
  auto error = run_to_end(*write, s, clock);
  EXPECT_EQ(error, DeviceError::confirm(4));
  EXPECT_GE(clock.now - start, 35'000'000u);
  EXPECT_LT(clock.now - start, 35'000'000u + 200'000);
  // 35 s at one poll per 100 ms is 350 polls, plus one at the boundary.
  EXPECT_LE(s.script->requests(cmd::CONFIRM).size(), 351u);
}

TEST(DeviceTransfer, WriteFailuresAbandonTheTransfer) {
  const std::string text = document(70);
  // An abort repeats the length and CRC of the begin it cancels.
  const Bytes abort_payload = u32s({70, crc32(text)});
  FakeClock clock;

  Scripted chunk_refused;
  // The 70 bytes go as 55 and 15. The second chunk is refused and the last answer serves the
  // abort.
  chunk_refused.script->answers = {ok(), ok(), with_status(7), ok()};
  auto w1 = ConfigWrite::begin(chunk_refused.client, as_bytes(text));
  EXPECT_EQ(run_to_end(*w1, chunk_refused, clock)->value, 7);
  ASSERT_EQ(chunk_refused.script->requests(cmd::CONFIG_ABORT).size(), 1u);
  EXPECT_EQ(chunk_refused.script->requests(cmd::CONFIG_ABORT)[0].payload, abort_payload);

  Scripted commit_refused;
  // The abort itself times out here, yet the caller still gets the refusal of the commit with its
  // line and rule.
  commit_refused.script->answers = {ok(), ok(), ok(), with_status(6, {4, 0, 'E', '0', '3', 0}),
                                    fail(DeviceError::timeout())};
  auto w2 = ConfigWrite::begin(commit_refused.client, as_bytes(text));
  EXPECT_EQ(
      run_to_end(*w2, commit_refused, clock)->display(),
      "the device answered command 0x14 with Validation: the configuration failed validation on the device "
      "(line 4, rule E03)");
  EXPECT_EQ(commit_refused.script->requests(cmd::CONFIG_ABORT).size(), 1u);

  Scripted begin_refused;
  // A refused begin opened no transfer, so the log shows no abort after it.
  begin_refused.script->answers = {with_status(11)};
  EXPECT_EQ(ConfigWrite::begin(begin_refused.client, as_bytes(text)).error().value, 11);
  EXPECT_EQ(begin_refused.script->log.size(), 1u);

  Scripted plain;
  plain.script->answers = {ok(), ok(), ok({0})};
  auto w3 = ConfigWrite::begin(plain.client, as_bytes("a = 1"));
  // The first step sends the single chunk and is not finished; the second commits. A commit
  // answered with status 0 needs no confirmation.
  EXPECT_EQ(w3->step(plain.client, clock).value(), WriteStep{});
  EXPECT_EQ(w3->step(plain.client, clock).value(), (WriteStep{true, false}));
}

TEST(DeviceTransfer, PreviewSendsOnlyTheChangedMiddle) {
  const std::string last = "abcXYZdef";
  const std::string text = "abcQdef";
  auto preview = PreviewSend::make(as_bytes(text), as_bytes(last), true, 3);
  // "abc" and "def" are common to both texts, so one byte, "Q", has to travel. The begin carries
  // both counts, and the chunk's offset 3 is its place in the new text.
  EXPECT_EQ(preview.prefix, 3u);
  EXPECT_EQ(preview.suffix, 3u);

  Scripted s;
  s.script->fallback = ok();
  PreviewStep step{};
  while (!step.finished) step = preview.step(s.client).value();
  EXPECT_EQ(step.bytes_sent, 1u);
  const auto& log = s.script->log;
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].request.cmd, cmd::PREVIEW_BEGIN);
  EXPECT_EQ(log[0].request.payload, u32s({7, crc32(text), 3, 3}));
  EXPECT_EQ(log[1].request.cmd, cmd::PREVIEW_CHUNK);
  EXPECT_EQ(log[1].request.payload, (Bytes{3, 0, 0, 0, 1, 'Q'}));
  EXPECT_EQ(log[2].request.cmd, cmd::PREVIEW_APPLY);
  EXPECT_EQ(log[2].request.payload, Bytes{3});
  // Stepping a finished preview repeats its result and sends nothing, as the unchanged log shows.
  EXPECT_EQ(preview.step(s.client).value(), (PreviewStep{true, 1}));
  EXPECT_EQ(log.size(), 3u);

  // The prefix already uses both characters of the new text, so the suffix must be 0. Counting the
  // two trailing letters as well would keep four bytes of a two-byte text.
  auto shrink = PreviewSend::make(as_bytes("aa"), as_bytes("aaaa"), false, 0);
  EXPECT_EQ(shrink.prefix, 2u);
  EXPECT_EQ(shrink.suffix, 0u);
  Scripted t;
  t.script->fallback = ok();
  while (!shrink.step(t.client).value().finished) {
  }
  EXPECT_TRUE(t.script->requests(cmd::PREVIEW_CHUNK).empty());
  // Without a preset the apply request has an empty payload; the preview above sent its preset 3
  // there.
  EXPECT_TRUE(t.script->requests(cmd::PREVIEW_APPLY)[0].payload.empty());
}

TEST(DeviceTransfer, PreviewFallsBackToWholeDocument) {
  const std::string text = "abcQdef";
  auto preview = PreviewSend::make(as_bytes(text), as_bytes("abcXYZdef"), false, 0);
  Scripted s;
  // Status 7 answers the begin of the difference. The second begin leaves out the two keep counts,
  // and the document follows in full, seven bytes from offset 0.
  s.script->answers = {with_status(7)};
  s.script->fallback = ok();
  PreviewStep step{};
  while (!step.finished) step = preview.step(s.client).value();
  EXPECT_EQ(step.bytes_sent, 7u);
  const auto& log = s.script->log;
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].request.payload, u32s({7, crc32(text)}));
  Bytes whole = {0, 0, 0, 0, 7};
  whole.insert(whole.end(), text.begin(), text.end());
  EXPECT_EQ(log[2].request.payload, whole);

  // This preview was whole from the start, so status 7 leaves nothing to fall back to and is
  // returned as the error.
  auto full = PreviewSend::make(as_bytes(text), std::nullopt, false, 0);
  Scripted refused;
  refused.script->answers = {with_status(7)};
  EXPECT_EQ(full.step(refused.client).error().value, 7);

  auto diff = PreviewSend::make(as_bytes(text), as_bytes("abcXYZdef"), false, 0);
  Scripted gone;
  // A timeout says nothing about the base, so it is passed on instead of starting the whole
  // document.
  gone.script->answers = {fail(DeviceError::timeout())};
  EXPECT_EQ(diff.step(gone.client).error(), DeviceError::timeout());
}

TEST(DeviceTransfer, AdcChunk) {
  // Values are little-endian: 0x00, 0x10 reads as 4096 and 0x34, 0x12 as 0x1234. Byte 8 counts the
  // two-byte samples after it.
  const Bytes p = {1, 0, 0x00, 0x10, 0x20, 0x00, 0x00, 0x00, 2, 0x34, 0x12, 0xFF, 0x0F};
  auto chunk = decode_adc_chunk(p);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(*chunk, (AdcCaptureChunk{1, 0, 4096, 32, 0, {0x1234, 0x0FFF}}));
  Bytes more = p;
  // Claims three samples where the payload holds two. The next check cuts the payload before the
  // count byte itself.
  more[8] = 3;
  EXPECT_EQ(decode_adc_chunk(more).error(), DeviceError::short_reply(0x24));
  EXPECT_EQ(decode_adc_chunk(ByteView(p).first(8)).error(), DeviceError::short_reply(0x24));
}

}  // namespace
}  // namespace korven
