#pragma once
// Reading a file at a path that may lead anywhere: to a FIFO nobody writes to, a device that never ends or a
// sparse file of terabytes. Only a regular file is read, opening never waits, and no read goes past a bound.
#include <cstdint>
#include <filesystem>

#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven {

// The refusals are errno values, as a failing system call's are: a folder EISDIR, anything else that is
// not a regular file (a FIFO, a device, a socket) EINVAL, a file larger than the bound EFBIG.

// The whole file, at most `limit` bytes; a larger one is refused before a byte is read, and one that grows
// past the bound while it is read is refused too.
Result<Bytes, int> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// The end of a file: the whole of it when it holds at most `limit` bytes, else its last `limit` bytes.
struct FileTail {
  Bytes bytes;
  std::uint64_t skipped = 0;  // the bytes before `bytes` that were not read
};
Result<FileTail, int> read_regular_file_tail(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace korven
