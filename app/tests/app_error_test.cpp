/*
 * Pins how AppError turns failures of the device, files, TOML, configuration and MIDI into an
 * ErrorView of code, message, params and optional detail. Most tests build an error through a
 * factory, call view and compare the fields, with tables where many inputs share one rule. The
 * codes and JSON text are compared exactly, so a changed word in a sentence fails here too. The
 * last test covers file_name, whose rules match the names shown in file errors.
 */
#include "state/app_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace korven::app {
namespace {

using Params = std::map<std::string, std::string>;

// One device error and the view expected from it; the message is left to a test of its own.
struct DeviceCase {
  // Names the row in failure output, as several rows share a code.
  const char* what;
  DeviceError error;
  const char* code;
  Params params;
  // When true, the detail must be the error's own display text; when false, there must be none.
  bool has_detail;
};

// Transport errors are told apart by their text, without regard to case, and a text with no known
// marker falls back to device_lost. Status errors go by the second number: 4 is garbled, 5 busy, 6
// refused, 8 flash, and 3 ends as unexpected.
TEST(ErrorView, DeviceErrorsMapToTheirCodes) {
  const DeviceCase cases[] = {
      {"no unit", DeviceError::not_found(), "device_not_found", {}, false},
      {"in use, capital marker", DeviceError::transport("IOKit says E00002C5"), "device_in_use", {}, true},
      {"in use, busy", DeviceError::transport("open: Resource busy"), "device_in_use", {}, true},
      {"in use, sharing", DeviceError::transport("Sharing violation"), "device_in_use", {}, true},
      {"denied, capitals", DeviceError::transport("Access Is Denied."), "device_denied", {}, true},
      {"denied, permission", DeviceError::transport("open: Permission denied"), "device_denied", {}, true},
      {"denied, code", DeviceError::transport("E00002E2"), "device_denied", {}, true},
      {"lost", DeviceError::transport("device vanished"), "device_lost", {}, true},
      {"time-out", DeviceError::timeout(), "device_timeout", {}, true},
      {"garbled", DeviceError::status(0x12, 4, "crc"), "device_garbled", {}, true},
      {"busy", DeviceError::status(0x12, 5, "busy"), "device_busy", {}, true},
      {"refused at a line",
       DeviceError::status(0x14, 6, "E12 at line 0042: bad"),
       "device_refused_line",
       {{"line", "42"}},
       true},
      {"line and a letter", DeviceError::status(0x14, 6, "line x"), "device_refused", {}, true},
      {"no line", DeviceError::status(0x14, 6, "bad key"), "device_refused", {}, true},
      {"line beyond 32 bits", DeviceError::status(0x14, 6, "line 4294967296"), "device_refused", {}, true},
      {"line at 32-bit limit",
       DeviceError::status(0x14, 6, "line 4294967295"),
       "device_refused_line",
       {{"line", "4294967295"}},
       true},
      {"flash", DeviceError::status(0x14, 8, "flash"), "device_flash", {}, true},
      {"other status", DeviceError::status(0x14, 3, "state"), "device_unexpected", {}, true},
      {"wrong reply", DeviceError::wrong_reply(0x01, 0x02), "device_unexpected", {}, true},
      {"short reply", DeviceError::short_reply(0x02), "device_unexpected", {}, true},
      {"message", DeviceError::message("the device stopped sending"), "failed", {}, false},
      {"not confirmed", DeviceError::confirm(3), "device_not_confirmed", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorView v = AppError::device(c.error).view();
    EXPECT_EQ(v.code, c.code);
    // Compares the whole map, so an extra param fails as well as a missing one.
    EXPECT_EQ(v.params, c.params);
    EXPECT_EQ(v.detail.has_value(), c.has_detail);
    if (c.has_detail) {
      EXPECT_EQ(*v.detail, c.error.display());
    }
  }
}

// Covers the sentences the table above leaves out. The transport text "x" holds no marker and so
// gets the lost-contact sentence, while a plain message passes through word for word.
TEST(ErrorView, DeviceMessagesAreTheUsersSentences) {
  EXPECT_EQ(AppError::device(DeviceError::status(0x14, 6, "line 7")).view().message,
            "The unit refused the settings at line 7.");
  EXPECT_EQ(AppError::device(DeviceError::transport("x")).view().message,
            "Lost contact with the unit. Plug it in again.");
  EXPECT_EQ(AppError::device(DeviceError::message("plain words")).view().message, "plain words");
  EXPECT_EQ(AppError::device(DeviceError::confirm(4)).view().message, "No answer on KORVEN within 30 s");
}

// The same system error can give different codes depending on what was being done to the file.
struct IoCase {
  IoAction action;
  int os_error;
  const char* code;
};

// ENOENT, EACCES, EPERM and EIO depend on the action: a missing file is file_missing when read but
// file_unwritable when written or created. EROFS, EISDIR and ENOSPC give one code for reading and
// writing alike, so even a read with EROFS answers file_write_denied.
TEST(ErrorView, FileErrorsFollowKindAndAction) {
  const IoCase cases[] = {
      {IoAction::Read, ENOENT, "file_missing"},       {IoAction::Write, ENOENT, "file_unwritable"},
      {IoAction::Create, ENOENT, "file_unwritable"},  {IoAction::Read, EACCES, "file_read_denied"},
      {IoAction::Read, EPERM, "file_read_denied"},    {IoAction::Write, EACCES, "file_write_denied"},
      {IoAction::Create, EPERM, "file_write_denied"}, {IoAction::Write, EROFS, "file_write_denied"},
      {IoAction::Read, EROFS, "file_write_denied"},   {IoAction::Read, EISDIR, "file_is_folder"},
      {IoAction::Write, EISDIR, "file_is_folder"},    {IoAction::Read, EILSEQ, "file_not_text"},
      {IoAction::Write, ENOSPC, "disk_full"},         {IoAction::Read, ENOSPC, "disk_full"},
      {IoAction::Read, EIO, "file_unreadable"},       {IoAction::Create, EIO, "file_unwritable"},
  };
  for (const auto& c : cases) {
    // The rows have no name, so the trace shows the action's number and the error number.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.action)) + " " + std::to_string(c.os_error));
    ErrorView v = AppError::io(c.action, "/home/u/presets/mine.toml", c.os_error).view();
    EXPECT_EQ(v.code, c.code);
    // The param holds only the last path component; the full path belongs in the detail.
    EXPECT_EQ(v.params, (Params{{"name", "mine.toml"}}));
    // An assertion rather than an expectation, because the next line dereferences the detail.
    ASSERT_TRUE(v.detail);
    EXPECT_TRUE(v.detail->starts_with("Cannot ")) << *v.detail;
  }
  // Without a text of its own the error uses the system's words for the number; the fourth
  // argument in the check below replaces them.
  EXPECT_EQ(AppError::io(IoAction::Create, "/a/b.json", ENOENT).display(),
            "Cannot create /a/b.json: No such file or directory");
  EXPECT_EQ(AppError::io(IoAction::Read, "/a/b.json", EILSEQ, "stream did not contain valid UTF-8").display(),
            "Cannot read /a/b.json: stream did not contain valid UTF-8");
}

// A reader's text and the code, sentence and params to be picked out of it.
struct TomlCase {
  const char* text;
  const char* code;
  const char* message;
  Params params;
};

// The classification works on the text alone, so these rows fix which phrasings are recognised and
// which parts become params.
TEST(ErrorView, TomlReaderTextsBecomeCodes) {
  // An unknown key is joined to its table, `brightnes` in `led` giving led.brightnes, but a
  // missing key stays bare: index, not preset.fader.index. A wrong type needs a path to name;
  // without one it is toml_unreadable. Line and column are copied as written, so column 07 keeps
  // its zero, unlike the device's line numbers.
  const TomlCase cases[] = {
      {"unknown field `brightnes`, expected one of `brightness` in `led`\n",
       "toml_unknown_key",
       "The file has a setting Tobrin does not know: led.brightnes.",
       {{"key", "led.brightnes"}}},
      {"unknown field `color`",
       "toml_unknown_key",
       "The file has a setting Tobrin does not know: color.",
       {{"key", "color"}}},
      {"missing field `index`\nin `preset.fader`\n",
       "toml_missing",
       "The file is missing index.",
       {{"key", "index"}}},
      {"invalid type: string \"x\", expected u8\nin `device.midi_channel`\n",
       "toml_wrong_value",
       "device.midi_channel has a value Tobrin cannot use.",
       {{"key", "device.midi_channel"}}},
      {"unknown variant `9bit`, expected `7bit` or `14bit`\nin `preset.fader.resolution`",
       "toml_wrong_value",
       "preset.fader.resolution has a value Tobrin cannot use.",
       {{"key", "preset.fader.resolution"}}},
      {"TOML parse error at line 3, column 07\n  |\n3 | a = \n  |    ^\ninvalid string\n",
       "toml_syntax",
       "The file has a mistake at line 3, column 07.",
       {{"line", "3"}, {"column", "07"}}},
      {"invalid type: integer `1`, expected a boolean",
       "toml_unreadable",
       "The file could not be read as settings.",
       {}},
      {"something broke at line x", "toml_unreadable", "The file could not be read as settings.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ErrorView v = AppError::toml(c.text).view();
    EXPECT_EQ(v.code, c.code);
    EXPECT_EQ(v.message, c.message);
    EXPECT_EQ(v.params, c.params);
    ASSERT_TRUE(v.detail);
    // Several inputs end in a newline, which must be trimmed from the detail.
    EXPECT_FALSE(v.detail->ends_with("\n"));
  }
}

// An unsupported schema number is shown with its sign, and -3 is reported as newer although it is
// below the expected 1.
TEST(ErrorView, ConfigErrors) {
  ErrorView newer = AppError::config(config::ConfigError::unsupported(-3)).view();
  EXPECT_EQ(newer.code, "file_newer");
  EXPECT_EQ(newer.params, (Params{{"found", "-3"}}));
  EXPECT_EQ(newer.message, "This file is from a newer Tobrin (schema -3). Update Tobrin to load it.");
  EXPECT_EQ(newer.detail, "schema_version -3 is not supported (expected 1)");

  ErrorView missing = AppError::config(config::ConfigError::missing()).view();
  EXPECT_EQ(missing.code, "file_not_settings");
  EXPECT_FALSE(missing.detail);

  // A parse error reads as the reader's text would.
  ErrorView parse = AppError::config(config::ConfigError::parse("missing field `index`\n")).view();
  // Same code as the TOML table gives for this phrase, with the trailing newline trimmed here as
  // well.
  EXPECT_EQ(parse.code, "toml_missing");
  EXPECT_EQ(parse.detail, "missing field `index`");

  EXPECT_EQ(AppError::config(config::ConfigError::serialize("bad float\n")).view().code,
            "settings_unwritable");
}

// The unavailable case keeps the cause out of the sentence and puts it in the detail; the missing
// output names its port in both message and params and has no detail.
TEST(ErrorView, MidiErrors) {
  ErrorView unavailable = AppError::midi(midi::MidiError::unavailable("no service")).view();
  EXPECT_EQ(unavailable.code, "midi_unavailable");
  EXPECT_EQ(unavailable.message, "MIDI could not be started on this computer.");
  EXPECT_EQ(unavailable.detail, "could not open MIDI: no service");

  ErrorView missing = AppError::midi(midi::MidiError::output_missing("Synth 2")).view();
  EXPECT_EQ(missing.code, "midi_output_missing");
  EXPECT_EQ(missing.message, "The MIDI output Synth 2 is not there any more.");
  EXPECT_EQ(missing.params, (Params{{"port", "Synth 2"}}));
  EXPECT_FALSE(missing.detail);

  EXPECT_EQ(AppError::midi(midi::MidiError::busy("x")).view().code, "midi_busy");
  EXPECT_EQ(AppError::midi(midi::MidiError::message("empty")).view().message,
            "not a MIDI message the monitor sends: empty");
}

// Covers the variants whose code and sentence need no parsing of a text. Both toml_write and a
// configuration that cannot be serialized end in settings_unwritable.
TEST(ErrorView, PlainVariants) {
  struct Case {
    AppError error;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {AppError::not_connected(), "not_connected", "Not connected to a device"},
      {AppError::no_such_device("usb:/dev/hidraw3"), "no_such_device",
       "That unit is not connected any more."},
      {AppError::osc("address in use"), "osc", "address in use"},
      {AppError::message("no starting point called `Banks`"), "failed", "no starting point called `Banks`"},
      {AppError::no_inspection(), "no_inspection", "No inspection is running; start one first"},
      {AppError::selection_moved(), "selection_moved", "Another device was selected; nothing was changed"},
      {AppError::toml_write("bad"), "settings_unwritable", "Tobrin could not write these settings out."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.error.view().code, c.code);
    EXPECT_EQ(c.error.view().message, c.message);
  }
  // The id appears only in the detail; the sentence in the table leaves it out.
  EXPECT_EQ(AppError::no_such_device("sim:1").view().detail, "No device `sim:1` is connected");

  // Two errors are added, so the count is 2 in the sentence and the text "2" in the params.
  config::Report report;
  report.error("E01", "preset[0].name", "too long");
  report.error("E02", "led.brightness", "too bright");
  ErrorView invalid = AppError::invalid(report).view();
  EXPECT_EQ(invalid.code, "invalid");
  EXPECT_EQ(invalid.message, "The configuration has 2 error(s); fix them before writing");
  EXPECT_EQ(invalid.params, (Params{{"count", "2"}}));

  ErrorView not_text = AppError::not_text("/tmp/in/x.toml").view();
  EXPECT_EQ(not_text.code, "file_not_text");
  EXPECT_EQ(not_text.message, "x.toml is not a text file Tobrin can read.");
  EXPECT_EQ(not_text.detail, "/tmp/in/x.toml is not text in UTF-8 or UTF-16");
  // The root has no last component, so the whole path stands in as the name.
  EXPECT_EQ(AppError::not_text("/").view().params.at("name"), "/");
}

// Numbers handed to with_param are stored as text: count starts as "1", is overwritten by 9 and
// reads "9", and slot is added as "2".
TEST(ErrorView, CodedErrorsPassThroughWithTheirParams) {
  AppError e = AppError::coded("presets_file_count", "The file holds 9 presets.", {{"count", "1"}}, "detail")
                   .with_param("count", 9)
                   .with_param("slot", 2);
  ErrorView v = e.view();
  EXPECT_EQ(v.code, "presets_file_count");
  EXPECT_EQ(v.params, (Params{{"count", "9"}, {"slot", "2"}}));  // the later pair wins
  EXPECT_EQ(v.detail, "detail");

  // with_text_param takes only a value; it is stored under the key "list".
  EXPECT_EQ(AppError::coded("library_broken", "m").with_text_param("looks").view().params,
            (Params{{"list", "looks"}}));
  // Any other variant is answered unchanged.
  EXPECT_EQ(AppError::not_connected().with_param("count", 3), AppError::not_connected());
  EXPECT_EQ(AppError::message("m").with_text_param("x"), AppError::message("m"));
}

// Fixes the order code, message, params, detail, and that an absent detail is written as null
// rather than left out.
TEST(ErrorView, JsonForm) {
  EXPECT_EQ(to_json_text(AppError::not_connected().view()),
            R"({"code":"not_connected","message":"Not connected to a device","params":{},"detail":null})");
  // Adjacent raw literals join into one string, so the expected text has no break between message
  // and params.
  EXPECT_EQ(
      to_json_text(AppError::device(DeviceError::status(0x14, 6, "at line 3")).view()),
      R"({"code":"device_refused_line","message":"The unit refused the settings at line 3.",)"
      R"("params":{"line":"3"},"detail":"the device answered command 0x14 with Validation: at line 3"})");
  // The params are given as b, a and come out as a, b, because the map sorts its keys. The
  // backslashes in the raw literal are the JSON escapes themselves, for the quotes and the
  // newline.
  EXPECT_EQ(to_json_text(ErrorView{"c", "say \"hi\"\n", {{"b", "2"}, {"a", "1"}}, std::nullopt}),
            R"({"code":"c","message":"say \"hi\"\n","params":{"a":"1","b":"2"},"detail":null})");
}

// A trailing slash or "/." is skipped, so "/a/b/" and "/a/b/." both give b. A path ending in ".."
// or the bare root has no usable name and is returned whole.
TEST(FileName, LastComponent) {
  EXPECT_EQ(file_name("/a/b/c.toml"), "c.toml");
  EXPECT_EQ(file_name("c.toml"), "c.toml");
  EXPECT_EQ(file_name("/a/b/"), "b");
  EXPECT_EQ(file_name("/a/b/."), "b");
  EXPECT_EQ(file_name("/"), "/");
  EXPECT_EQ(file_name("/a/.."), "/a/..");
  // The byte 0xFF is never valid UTF-8; it is replaced by U+FFFD, the three bytes EF BF BD, so the
  // name can be shown.
  EXPECT_EQ(file_name(std::string("/a/x\xff.toml")), "x\xEF\xBF\xBD.toml");
}

}  // namespace
}  // namespace korven::app
