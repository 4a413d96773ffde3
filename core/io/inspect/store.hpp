#pragma once
// The inspection history on disk: "inspections.jsonl" (one record per line, the history the app reads back)
// and "inspections.csv" (one summary row per record, for spreadsheets, written only). Lines are only ever
// appended; nothing rewrites, reorders or deletes one. No lock of its own: the app calls it under its state
// lock, and only one app instance runs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "inspect/record.hpp"
#include "util/result.hpp"

namespace korven::inspect {

inline constexpr const char* kHistoryFile = "inspections.jsonl";
inline constexpr const char* kSummaryFile = "inspections.csv";

// The base folder (the app's data folder) joined with "inspections"; touches nothing on disk.
std::filesystem::path default_dir(const std::filesystem::path& base);

// The folder the app holds, else the data folder's, else the relative "inspections".
std::filesystem::path inspect_dir_of(const std::optional<std::filesystem::path>& held,
                                     const std::optional<std::filesystem::path>& data_dir);

// Stores a copy of the record at the end of both files, creating the folder and the files as needed (the
// CSV header whenever the file is absent or empty). An unsettled record (empty verdict) is settled without
// sweep counts, and one not stamped yet gets the current time. Stops at the first failure without undoing
// earlier steps. A record whose texts are not valid UTF-8 is refused (illegal_byte_sequence) before any
// file is opened. Either file that is not a regular file is refused (invalid_argument) before anything is
// written to it, and opening one never waits. `attempt` counts the records that a read now takes.
Result<SavedRecord, std::error_code> append_record(const std::filesystem::path& dir,
                                                   const InspectionRecord& record);

// The most of the history a read takes: its newest records, those in the file's last 4 MiB (well over a
// thousand; a record takes one to three KiB). Older ones stay in the file but are no longer read, so that no
// history holds the app up for long.
inline constexpr std::uint64_t kHistoryReadMax = std::uint64_t{4} << 20;

// Every readable record of the history in file order, within the last kHistoryReadMax bytes; no history file
// reads as an empty history. A line that is not a record (a hand edit, a line cut short by a crash, bytes
// that are not UTF-8) is passed over; only a failure to read the file ends the read, and a history file that
// is not a regular file (a FIFO, a device) is refused at once with a sentence that says so.
Result<std::vector<InspectionRecord>, std::error_code> read_records(const std::filesystem::path& dir);

// The records whose serial equals the given text byte for byte.
Result<std::vector<InspectionRecord>, std::error_code> records_for(const std::filesystem::path& dir,
                                                                   std::string_view serial);

}  // namespace korven::inspect
