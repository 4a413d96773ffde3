#pragma once
// Puts a release (a gzip tar of the app's folder) in place of the installed folder. The archive is unpacked
// into a fresh staging folder beside the installed one, and the two folders trade places in one step, so the
// installed folder is either wholly the old release or wholly the new one.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korven::release {

// The program a release must carry, executable.
inline constexpr std::string_view kAppProgram = "korven-app";

// What a release may unpack to. A release is the app's folder, its programs and the page they carry: some
// tens of MiB in a few dozen files. The bounds leave it ample room and stop an archive that would fill the
// disk long before it does.
struct UnpackLimits {
  std::uint64_t bytes = std::uint64_t{512} << 20;  // the files' lengths together
  std::uint64_t entries = 10000;                   // files and folders
};

// On failure the installed folder is untouched and nothing staged remains. A release past a bound, or
// holding a sparse file, is refused before the entry that breaks the rule is written.
Status<std::string> install_release(const std::string& folder, std::string_view archive,
                                    const UnpackLimits& limits = {});

// Removes the staging folders a killed install left beside the installed folder. Run at start only: an
// install under way stages in such a folder too.
void remove_staging_leftovers(const std::string& folder);

}  // namespace korven::release
