/*
 * Tests the _splitpath emulation, which splits a path into drive, directory, file name and
 * extension. The drive is always empty and the directory keeps its trailing slash. Only the last
 * dot after the final slash starts the extension, which loses its dot, and a leading dot belongs
 * to the name. Null outputs are skipped, and a part that would not fit its _MAX_ size empties
 * every output and logs an ignored assert.
 */
#include "CommonL/SplitPath.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace {

struct SplitCase {
  const char* path;
  const char* dir;
  const char* fname;
  const char* ext;
};

class SplitPath : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPath, GivesDirNameAndExtension) {
  const SplitCase& c = GetParam();
  // Each output is pre-filled with "x", so an output that is left unwritten fails its comparison.
  char drive[_MAX_DRIVE] = "x", dir[_MAX_DIR] = "x", fname[_MAX_FNAME] = "x", ext[_MAX_EXT] = "x";
  _splitpath(c.path, drive, dir, fname, ext);
  EXPECT_STREQ("", drive);
  EXPECT_STREQ(c.dir, dir);
  EXPECT_STREQ(c.fname, fname);
  EXPECT_STREQ(c.ext, ext);
}

// Worked cases: name.tar.gz splits at its last dot, a.b/c has no extension because its dot is in
// the directory, name. ends with an empty extension, and a null path gives empty outputs just as
// "" does.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitPath,
    ::testing::Values(SplitCase{"dir/name.tar.gz", "dir/", "name.tar", "gz"}, SplitCase{"/a/b/", "/a/b/", "", ""},
                      SplitCase{"/a/.cfg", "/a/", ".cfg", ""}, SplitCase{"name", "", "name", ""},
                      SplitCase{".profile", "", ".profile", ""}, SplitCase{"/var/log/syslog", "/var/log/", "syslog", ""},
                      SplitCase{"file.txt", "", "file", "txt"}, SplitCase{"a.b/c", "a.b/", "c", ""},
                      SplitCase{"/", "/", "/", ""}, SplitCase{"name.", "", "name", ""}, SplitCase{"", "", "", ""},
                      SplitCase{nullptr, "", "", ""}));

TEST(SplitPathOutputs, NullOutputsAreSkipped) {
  char ext[_MAX_EXT];
  _splitpath("/x/y.z", nullptr, nullptr, nullptr, ext);
  EXPECT_STREQ("z", ext);
}

// Each output holds its Win32 size; a part that would not fit must not
// overrun the caller's array.
TEST(SplitPathOutputs, PartTooLongLeavesAllOutputsEmpty) {
  struct {
    std::string path;
  } cases[] = {{std::string(_MAX_DIR, 'd') + "/f.e"}, {"d/" + std::string(_MAX_FNAME, 'f') + ".e"},
               {"d/f." + std::string(_MAX_EXT, 'e')}};
  // In each case one part is at least its _MAX_ size, which leaves no room for the terminating
  // NUL.
  for (const auto& c : cases) {
    char dir[_MAX_DIR] = "x", fname[_MAX_FNAME] = "x", ext[_MAX_EXT] = "x";
    quorl_test::StdoutCapture out;
    _splitpath(c.path.c_str(), nullptr, dir, fname, ext);
    EXPECT_NE(std::string::npos, out.Finish().find("QUORL Ignored Assert"));
    EXPECT_STREQ("", dir);
    EXPECT_STREQ("", fname);
    EXPECT_STREQ("", ext);
  }
  char fname[_MAX_FNAME];
  // A name one short of _MAX_FNAME still fits, with the NUL filling the last byte.
  _splitpath(("d/" + std::string(_MAX_FNAME - 1, 'f')).c_str(), nullptr, nullptr, fname, nullptr);
  EXPECT_EQ(std::string(_MAX_FNAME - 1, 'f'), fname);
}

}  // namespace
