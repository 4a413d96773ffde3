// The page's desktop adapter is checked against this dump of the command table (ui/test/adapter.test.js):
// a command renamed, a key renamed or moved, or a change between sync and async here shows up there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/dispatcher.hpp"

namespace korven::app {
namespace {

std::string dump() {
  std::vector<const CommandEntry*> entries;
  for (const CommandEntry& e : command_table()) entries.push_back(&e);
  // By name, so that reordering the table leaves the file alone.
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CommandEntry& e = *entries[i];
    nlohmann::ordered_json row;
    row["name"] = e.name;
    row["mode"] = e.mode == Mode::Sync ? "sync" : "async";
    row["keys"] = nlohmann::json::array();
    for (std::size_t k = 0; k < e.key_count; ++k) row["keys"].push_back(e.keys[k]);
    out += "  " + row.dump() + (i + 1 < entries.size() ? ",\n" : "\n");
  }
  return out + "]\n";
}

TEST(CommandTableDump, ThePageHoldsTheTableAsItIs) {
  const std::string path = KORVEN_COMMAND_TABLE_JSON;
  const std::string fresh = dump();
  if (std::getenv("KORVEN_WRITE_COMMAND_TABLE")) std::ofstream(path, std::ios::binary) << fresh;
  std::ifstream in(path, std::ios::binary);
  std::stringstream held;
  held << in.rdbuf();
  EXPECT_EQ(held.str(), fresh) << path
                               << " differs from the command table; when the change is meant, rerun this test with "
                                  "KORVEN_WRITE_COMMAND_TABLE=1 and update ui/src/backend/desktop.js to match";
}

}  // namespace
}  // namespace korven::app
