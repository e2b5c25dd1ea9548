#include "peers/PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/StoppedProcess.h"

namespace quorl_test {

namespace {

// The port of the first line, "listening on HOST:PORT"; 0 for anything else.
int ReadPort(int fd) {
  std::string line;
  char ch;
  while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  size_t colon = line.rfind(':');
  if (line.rfind("listening on", 0) != 0 || colon == std::string::npos) return 0;
  return atoi(line.c_str() + colon + 1);
}

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> args, const std::string& errorLog) {
  int out[2];
  if (args.empty() || pipe(out) != 0) return;
  m_pid = fork();
  if (m_pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its peer along
    dup2(out[1], 1);
    close(out[0]);
    if (!errorLog.empty()) {
      int errors = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (errors >= 0) dup2(errors, 2);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (m_pid > 0) m_port = ReadPort(out[0]);
  close(out[0]);
}

void PeerProcess::Freeze(bool frozen) const {
  if (m_pid <= 0) return;
  if (frozen)
    StopProcess(m_pid);
  else
    kill(m_pid, SIGCONT);
}

PeerProcess::~PeerProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    kill(m_pid, SIGCONT);
    waitpid(m_pid, nullptr, 0);
  }
}

}  // namespace quorl_test
