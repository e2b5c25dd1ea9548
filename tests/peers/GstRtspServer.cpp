#include "peers/GstRtspServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quorl_test {

namespace {

const char kScript[] = QUORL_SOURCE_DIR "/tests/peers/rtsp/gst_rtsp_server.py";
// GStreamer's Python bindings are Debian packages for the system's Python.
const char kPython[] = "/usr/bin/python3";

int ReadPort(int fd) {
  std::string line;
  char ch;
  while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  size_t colon = line.rfind(':');
  return colon == std::string::npos || line.rfind("listening on", 0) != 0 ? 0 : atoi(line.c_str() + colon + 1);
}

}  // namespace

bool GstRtspServer::Available() {
  return system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' >/dev/null 2>&1") == 0;
}

GstRtspServer::GstRtspServer(const Options& options) {
  char directory[] = "/tmp/quorl-gst-rtsp.XXXXXX";
  if (!mkdtemp(directory)) {
    ADD_FAILURE() << "no directory for the RTSP server";
    return;
  }
  m_directory = directory;
  std::vector<std::string> args = {kPython, kScript, "--port", "0", "--protocols", options.protocols,
                                   "--auth", options.auth, "--user", options.user, "--password", options.password,
                                   "--meta-seq", std::to_string(options.metaSeq), "--log", m_directory + "/log"};
  if (!options.metaPayloads.empty()) {
    std::ofstream meta(m_directory + "/meta");
    for (const std::string& payload : options.metaPayloads) meta << payload << "\n";
    args.insert(args.end(), {"--meta", m_directory + "/meta"});
  }
  if (!options.video) args.push_back("--no-video");
  if (!options.audio) args.push_back("--no-audio");

  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "no pipe for the RTSP server";
    return;
  }
  m_pid = fork();
  if (m_pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], 1);
    close(out[0]);
    // GStreamer's warnings go to the server's own file, not into the test output.
    int errors = open((m_directory + "/stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (errors >= 0) dup2(errors, 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(kPython, argv.data());
    _exit(127);
  }
  close(out[1]);
  m_port = ReadPort(out[0]);
  close(out[0]);
  if (m_port == 0) ADD_FAILURE() << "GStreamer's RTSP server did not start";
}

GstRtspServer::~GstRtspServer() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  std::error_code ignored;
  if (!m_directory.empty()) std::filesystem::remove_all(m_directory, ignored);
}

std::vector<std::string> GstRtspServer::Log() const {
  std::vector<std::string> lines;
  std::ifstream in(m_directory + "/log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool GstRtspServer::WaitForLog(const std::string& prefix, size_t count, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t seen = 0;
    for (const std::string& line : Log()) seen += line.rfind(prefix, 0) == 0;
    if (seen >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quorl_test
