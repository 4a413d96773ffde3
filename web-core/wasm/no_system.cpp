// The module runs with no imports: the C library's few system calls (an abort message to standard
// error, the environment, exiting) are answered here instead of by a host.
#include <cstdint>

namespace {
constexpr std::int32_t kBadFile = 8;  // __WASI_ERRNO_BADF
}

extern "C" {

std::int32_t __imported_wasi_snapshot_preview1_fd_write(std::int32_t, std::int32_t, std::int32_t,
                                                        std::int32_t written) {
  *reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(written)) = 0;
  return kBadFile;
}

std::int32_t __imported_wasi_snapshot_preview1_fd_close(std::int32_t) {
  return kBadFile;
}

std::int32_t __imported_wasi_snapshot_preview1_fd_seek(std::int32_t, std::int64_t, std::int32_t,
                                                       std::int32_t) {
  return kBadFile;
}

std::int32_t __imported_wasi_snapshot_preview1_environ_sizes_get(std::int32_t count, std::int32_t bytes) {
  *reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(count)) = 0;
  *reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(bytes)) = 0;
  return 0;
}

std::int32_t __imported_wasi_snapshot_preview1_environ_get(std::int32_t, std::int32_t) {
  return 0;
}

[[noreturn]] void __imported_wasi_snapshot_preview1_proc_exit(std::int32_t) {
  __builtin_trap();
}
}
