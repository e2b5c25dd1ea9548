/*
 * Checks ReadFromConfigFile, which reads an INI file and returns one value per asked key, in the
 * keys' order, using a key's default when the file lacks it. The fixture writes the given text to
 * a file in a temporary folder and then reads it back. The cases cover section prefixes, line
 * endings, where a "#" starts a comment, and which failures throw boost::program_options errors. A
 * last test pins the config path helpers of Tool.
 */
#include "Common/ConfigFile.h"

#include <boost/program_options/errors.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "Common/Tool.h"
#include "support/TestSupport.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;
using Values = std::vector<std::string>;

class ConfigFile : public testing::Test {
 protected:
  // Rewrites the same file on each call, so one test can read several contents in turn.
  Values Read(const std::string& content, const Keys& keys) {
    quorl_test::WriteFile(m_path, content);
    return ReadFromConfigFile(m_path, keys);
  }

  quorl_test::TempDir m_dir;
  // Declared after m_dir, so the folder exists when this initializer asks it for a file name.
  std::string m_path = m_dir.File("config.ini");
};

TEST_F(ConfigFile, SectionKeysDefaultsAndUnknownKeys) {
  // Keys are written "section.name": sql.Port gives 1500 over its default 1433, sql.Missing falls
  // back to "x", and the unknown key and the other section are skipped without error.
  EXPECT_EQ(Read("[sql]\nPort = 1500\nUnknown = 7\n[other]\nx = y\n", {{"sql.Port", "1433"}, {"sql.Missing", "x"}}),
            (Values{"1500", "x"}));
}

TEST_F(ConfigFile, KeysBeforeAnySectionHaveNoPrefix) {
  // CRLF line ends are accepted, and Port, set before the first header, is asked for as plain
  // "Port".
  EXPECT_EQ(Read("Port=1600\r\n[network]\r\ntcpport = 1500\r\n", {{"network.tcpport", "1433"}, {"Port", "0"}}),
            (Values{"1500", "1600"}));
}

struct HashCase {
  const char* line;
  const char* value;
};

// Passwords hold "#"; a comment needs a blank (or the line start) before it.
const HashCase kHashCases[] = {
    {"creds = 19m#ta524%", "19m#ta524%"},
    {"creds=h72w4#qd@n", "h72w4#qd@n"},
    {"creds = ab## # note", "ab##"},
    {"creds = plain\t# note", "plain"},
    {"# creds = commented", "default"},
    {"  # creds = commented", "default"},
    {"# a note, nothing to set", "default"},
    {"creds = a\x01h#", "a\x01h#"},
};

class ConfigFileHash : public ConfigFile, public testing::WithParamInterface<HashCase> {};

TEST_P(ConfigFileHash, HashInsideAValueIsKept) {
  // Each case's line is placed under a [sql] header and read as sql.creds.
  EXPECT_EQ(Read(std::string("[sql]\n") + GetParam().line + "\n", {{"sql.creds", "default"}}),
            Values{GetParam().value});
}

INSTANTIATE_TEST_SUITE_P(Lines, ConfigFileHash, testing::ValuesIn(kHashCases));

TEST_F(ConfigFile, MissingFileThrows) {
  EXPECT_THROW(ReadFromConfigFile(m_dir.File("absent.ini"), {{"a", "b"}}), boost::program_options::error);
}

// A folder at the name opens and fails only on reading: the error names why.
TEST_F(ConfigFile, FolderAtTheNameSaysItsCause) {
  std::string folder = m_dir.File("folder.ini");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  try {
    ReadFromConfigFile(folder, {{"a", "b"}});
    ADD_FAILURE() << "a folder was read as a file";
  } catch (const boost::program_options::error& error) {
    // The message must carry the system's text for EISDIR, not only a generic failure.
    EXPECT_NE(std::string::npos, std::string(error.what()).find(strerror(EISDIR))) << error.what();
  }
}

TEST_F(ConfigFile, MalformedLineThrows) {
  // A line without "=" is an error, not a skipped line.
  EXPECT_THROW(Read("[sql]\nPort 1500\n", {{"sql.Port", "1433"}}), boost::program_options::error);
}

TEST_F(ConfigFile, AskedKeyGivenTwiceThrows) {
  // Only a repeated key that was asked for throws; the repeated Other in the second read is
  // ignored, and Port still reads 3.
  EXPECT_THROW(Read("[sql]\nPort = 1\nPort = 2\n", {{"sql.Port", "1433"}}), boost::program_options::error);
  EXPECT_EQ(Read("[sql]\nOther = 1\nOther = 2\nPort = 3\n", {{"sql.Port", "1433"}}), Values{"3"});
}

TEST(ToolConfigNames, NameTheRecorderConfigFiles) {
  // The backup path equals the main folder, and the two file names differ only in their extension.
  EXPECT_EQ(Tool::GetConfigPath(), "/opt/Pelmora/QUORL/.Pm/");
  EXPECT_EQ(Tool::GetConfigBakPath(), Tool::GetConfigPath());
  EXPECT_EQ(Tool::GetConfigFullName(), "/opt/Pelmora/QUORL/.Pm/config.ini");
  EXPECT_EQ(Tool::GetConfigbakFullName(), "/opt/Pelmora/QUORL/.Pm/config.bak");
}

}  // namespace
