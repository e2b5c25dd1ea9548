#include "peers/GstRtspServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/TestSupport.h"

namespace quorl_test {

namespace {

const char kScript[] = QUORL_SOURCE_DIR "/tests/peers/rtsp/gst_rtsp_server.py";
// GStreamer's Python bindings are Debian packages for the system's Python.
const char kPython[] = "/usr/bin/python3";

}  // namespace

bool GstRtspServer::Available() {
  return system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' >/dev/null 2>&1") == 0;
}

GstRtspServer::GstRtspServer(const Options& options) {
  m_directory = MakeTempDir("quorl-gst-rtsp");
  if (m_directory.empty()) {
    ADD_FAILURE() << "no directory for the RTSP server";
    return;
  }
  std::vector<std::string> args = {kPython, kScript, "--port", "0", "--protocols", options.protocols,
                                   "--auth", options.auth, "--user", options.user, "--password", options.password,
                                   "--meta-seq", std::to_string(options.metaSeq),
                                   "--meta-rate", std::to_string(options.metaRate), "--log", m_directory + "/log"};
  if (!options.metaPayloads.empty()) {
    std::ofstream meta(m_directory + "/meta");
    for (const std::string& payload : options.metaPayloads) meta << payload << "\n";
    args.insert(args.end(), {"--meta", m_directory + "/meta"});
  }
  if (!options.video) args.push_back("--no-video");
  if (!options.audio) args.push_back("--no-audio");

  // GStreamer's warnings go to the server's own file, not into the test output.
  m_process = std::make_unique<PeerProcess>(args, m_directory + "/stderr");
  m_port = m_process->Port();
  if (m_port == 0) ADD_FAILURE() << "GStreamer's RTSP server did not start";
}

GstRtspServer::~GstRtspServer() {
  m_process.reset();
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
