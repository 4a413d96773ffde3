#pragma once
// Puts a release (a gzip tar of the app's folder) in place of the installed folder. The archive is unpacked
// into a fresh staging folder beside the installed one, and the two folders trade places in one step, so the
// installed folder is either wholly the old release or wholly the new one.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korven::release {

// The program a release must carry, executable.
inline constexpr std::string_view kAppProgram = "korven-app";

// On failure the installed folder is untouched and nothing staged remains.
Status<std::string> install_release(const std::string& folder, std::string_view archive);

// Removes the staging folders a killed install left beside the installed folder. Run at start only: an
// install under way stages in such a folder too.
void remove_staging_leftovers(const std::string& folder);

}  // namespace korven::release
