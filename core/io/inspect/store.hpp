#pragma once
// Where inspection records are kept: "inspections.jsonl" holds a record per line and is what the app reads
// back; "inspections.csv" gets a summary row per record for people who open it elsewhere, and the app never
// reads it. Both only grow, so a crash can cost at most the line being written. There is no lock here: the
// app calls in under its state lock, and one app instance runs at a time.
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

// "inspections" under the app's data folder `base`. Pure path arithmetic: nothing is created.
std::filesystem::path default_dir(const std::filesystem::path& base);

// The folder the app holds, else the data folder's, else the relative "inspections".
std::filesystem::path inspect_dir_of(const std::optional<std::filesystem::path>& held,
                                     const std::optional<std::filesystem::path>& data_dir);

// Adds the record to the end of both files, making the folder and files when missing (and the CSV header
// when that file is empty). A record without a verdict gets one, without sweep counts, and one without a
// time gets the current time. The first failure ends it; what was already written stays. Texts that are
// not UTF-8 are refused (illegal_byte_sequence) before a file is touched, and so is a path that leads to
// something other than a regular file (invalid_argument), without waiting on it. `attempt` counts this
// serial's records among those a read would return (see kHistoryReadMax).
Result<SavedRecord, std::error_code> append_record(const std::filesystem::path& dir,
                                                   const InspectionRecord& record);

// A read looks at the history file's last 4 MiB only, its newest records (well over a thousand at one to
// three KiB each), so that a long history never holds the app up. Older lines stay in the file, unread.
inline constexpr std::uint64_t kHistoryReadMax = std::uint64_t{4} << 20;

// The records of the history in file order, within the last kHistoryReadMax bytes; a missing file is an
// empty history. Lines that do not decode (edited by hand, cut off by a crash, not UTF-8) are skipped so
// that one bad line never hides the rest. Only a failed read is an error, and a FIFO or device in the
// file's place is refused at once instead of blocking.
Result<std::vector<InspectionRecord>, std::error_code> read_records(const std::filesystem::path& dir);

// The records whose serial is exactly `serial` (no case folding or trimming).
Result<std::vector<InspectionRecord>, std::error_code> records_for(const std::filesystem::path& dir,
                                                                   std::string_view serial);

}  // namespace korven::inspect
