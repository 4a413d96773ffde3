// The mapping file is written owner-only and reads back equal.
#include <gtest/gtest.h>

#ifdef KORVEN_HAVE_IO
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "osc/mapping_file.hpp"

using namespace korven::osc;

namespace {

TEST(OscMappingFile, OwnerOnlyAndReadsBack) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir_template[] = "/tmp/korven-mapping-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/osc-mapping.toml";
  {
    // The file exists beforehand and is made readable by others, so the mode check below shows
    // that saving tightens an old file and not only a new one.
    std::ofstream old(path);
    old << "schema_version = 1\n";
  }
  ::chmod(path.c_str(), 0644);

  MappingSet m = MappingSet::make_default();
  m.target[0].passcode = "s3cret";
  ASSERT_TRUE(save_mapping_file(path, m));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = load_mapping_file(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value(), m);

  {
    // The inner scope closes the stream, so the bytes are on file before the load. Column 11 of
    // the third line is where the refused number starts.
    std::ofstream bad(path);
    bad << "schema_version = 1\n[output]\nrate_hz = 70000\n";
  }
  auto refused = load_mapping_file(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().substr(0, 38), "TOML parse error at line 3, column 11\n");

  // A document at the cap is read (here padded with a comment); one byte more is refused unread.
  std::string padded = "schema_version = 1\n#";
  // The 1 leaves room for the final newline, which makes the size exactly kMappingFileMax.
  padded += std::string(kMappingFileMax - padded.size() - 1, 'x') + "\n";
  {
    std::ofstream big(path, std::ios::binary);
    big << padded;
  }
  auto at_cap = load_mapping_file(path);
  EXPECT_TRUE(at_cap) << at_cap.error().substr(0, 200);
  {
    // Appending keeps the padded text and adds the single byte that crosses the cap.
    std::ofstream big(path, std::ios::binary | std::ios::app);
    big << "\n";
  }
  auto over = load_mapping_file(path);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), path + " is larger than 1 MiB, more than any mapping document needs; it was not read");
  ::unlink(path.c_str());
  ::rmdir(dir_template);
}

}  // namespace
#endif
