#pragma once
// Inspection results on disk, in one folder: kHistoryFile (JSON, a record per line) is what the app reads
// back, kSummaryFile (CSV) is for people and never read here. Appending is the only write, so a crash loses
// at most the line in progress. No locking: callers serialise (the app holds its state lock).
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

// base / "inspections"; creates nothing.
std::filesystem::path default_dir(const std::filesystem::path& base);

// The folder the app holds, else the data folder's, else the relative "inspections".
std::filesystem::path inspect_dir_of(const std::optional<std::filesystem::path>& held,
                                     const std::optional<std::filesystem::path>& data_dir);

// Appends to both files, creating what is missing (an empty CSV gets its header first). A copy without a
// verdict gets settle_verdict(0, 0), one without a time gets now. Stops at the first error and keeps what
// it wrote. Non-UTF-8 text (illegal_byte_sequence) and a path that is not a regular file (invalid_argument)
// fail before anything is written; opening never blocks. `attempt`: how many records of this serial
// read_records returns afterwards.
Result<SavedRecord, std::error_code> append_record(const std::filesystem::path& dir,
                                                   const InspectionRecord& record);

// read_records reads at most the file's last 4 MiB (over a thousand records of 1-3 KiB) to stay quick on a
// long history; older lines are kept but skipped.
inline constexpr std::uint64_t kHistoryReadMax = std::uint64_t{4} << 20;

// Records in file order; no file means none. A line that fails to decode (hand edits, a crash mid-line,
// bad UTF-8) is skipped so it cannot hide the others; only a failed read is an error. A FIFO or device at
// the path fails at once rather than blocking.
Result<std::vector<InspectionRecord>, std::error_code> read_records(const std::filesystem::path& dir);

// The records whose serial == `serial`.
Result<std::vector<InspectionRecord>, std::error_code> records_for(const std::filesystem::path& dir,
                                                                   std::string_view serial);

}  // namespace korven::inspect
