#pragma once
// Two files per folder: kHistoryFile holds one JSON record per line and feeds read_records; kSummaryFile is
// a CSV row per record for spreadsheets, write-only from here. Both only grow by appends, so an interrupted
// write can spoil only the last line. No locking of our own: callers already hold the app's state lock.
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

// Adds `record` to both files; missing files are made, and an empty CSV starts with its header. Missing
// verdict -> settle_verdict(0, 0), missing time -> now. Checks run before the first byte goes out: invalid
// UTF-8 gives illegal_byte_sequence, a non-regular file invalid_argument (opened non-blocking, so a FIFO
// cannot hang us). A later error stops there and leaves earlier writes. `attempt` counts this serial's
// records as read_records will see them, this one included.
Result<SavedRecord, std::error_code> append_record(const std::filesystem::path& dir,
                                                   const InspectionRecord& record);

// Tail size read_records looks at: 4 MiB is >1000 records of 1-3 KiB, so a long history stays cheap to
// scan. Lines before it stay in the file, unread.
inline constexpr std::uint64_t kHistoryReadMax = std::uint64_t{4} << 20;

// All records, oldest first; a missing file gives an empty list. Lines that do not decode (edited by hand,
// cut off, invalid UTF-8) are dropped one by one rather than failing the lot; errors are for the read
// itself. A FIFO or device file errors out instead of blocking.
Result<std::vector<InspectionRecord>, std::error_code> read_records(const std::filesystem::path& dir);

// The records whose serial == `serial`.
Result<std::vector<InspectionRecord>, std::error_code> records_for(const std::filesystem::path& dir,
                                                                   std::string_view serial);

}  // namespace korven::inspect
