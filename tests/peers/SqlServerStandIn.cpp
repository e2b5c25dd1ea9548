#include "peers/SqlServerStandIn.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace quorl_test {

namespace {

const char kScript[] = QUORL_SOURCE_DIR "/tests/peers/sqlserver/standin.py";

// The port from the instance's first line, "listening on 127.0.0.1:PORT".
int ReadPort(int fd) {
  std::string line;
  char ch;
  while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  size_t colon = line.rfind(':');
  return colon == std::string::npos ? 0 : atoi(line.c_str() + colon + 1);
}

}  // namespace

SqlServerStandIn::SqlServerStandIn(const std::vector<std::string>& logins) {
  char directory[] = "/tmp/quorl-mssql.XXXXXX";
  if (!mkdtemp(directory)) ADD_FAILURE() << "no directory for the SQL Server stand-in";
  m_directory = directory;
  m_log = m_directory + "/log.jsonl";
  std::vector<std::string> args = {"python3", kScript, "--port", "0", "--data", m_directory + "/data",
                                   "--log", m_log};
  for (const std::string& login : logins) args.insert(args.end(), {"--login", login});

  int out[2];
  if (pipe(out) != 0) ADD_FAILURE() << "no pipe for the SQL Server stand-in";
  m_pid = fork();
  if (m_pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its server along
    dup2(out[1], 1);
    close(out[0]);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    _exit(127);
  }
  close(out[1]);
  m_port = ReadPort(out[0]);
  close(out[0]);
  if (m_port == 0) ADD_FAILURE() << "the SQL Server stand-in did not start";
}

SqlServerStandIn::~SqlServerStandIn() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  std::error_code ignored;
  if (!m_directory.empty()) std::filesystem::remove_all(m_directory, ignored);
}

std::vector<SqlServerLogEntry> SqlServerStandIn::ReadSqlServerLog(const std::string& path) {
  return ReadJsonLines(path);
}

std::vector<SqlServerLogEntry> SqlServerStandIn::NamespaceLog() {
  const char* path = getenv("QUORL_MSSQL_LOG");
  return path ? ReadSqlServerLog(path) : std::vector<SqlServerLogEntry>();
}

}  // namespace quorl_test
