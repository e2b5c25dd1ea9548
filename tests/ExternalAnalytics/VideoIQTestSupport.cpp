#include "VideoIQTestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <mutex>
#include <thread>

#include "Common/Registry.h"
#include "CommonL/Wait.h"

namespace quorl_test {

namespace {
std::mutex g_pausesLock;
std::vector<BackOffPause> g_pauses;
DWORD g_fullFromMs = 0xFFFFFFFF;

CString ChannelPath(int camera) {
  CString path;
  path.Format("SOFTWARE\\DRX Tech\\Quorl DVR\\Channel%d", camera);
  return path;
}

template <class Change>
void ChangeChannel(int camera, Change change) {
  CRegistry registry(2, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  registry.ChangeNode(ChannelPath(camera), nullptr, 0, KEY_ALL_ACCESS);
  change(registry);
}

template <class Value>
void WriteChannel(int camera, const char* name, Value value) {
  ChangeChannel(camera, [&](CRegistry& registry) { registry.WriteValue(name, value); });
}

// Small enough for the channel's RTP ports (10 x camera + 40990) to stay
// below 65536.
const int kChannelSlots = 140;

// A slot no other running test process holds: a lock on its file, which the
// kernel releases when the process ends, however it ends. Process ids alone
// collide once in a while, and then two tests read each other's settings.
int ClaimChannelSlot() {
  const char* state = getenv("QUORL_TEST_STATE");
  for (int i = 0; i < kChannelSlots; ++i) {
    int slot = (getpid() + i) % kChannelSlots;
    std::string path = std::string(state ? state : "/tmp") + "/videoiq-channel-" + std::to_string(slot) + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) break;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return slot;  // held until the process ends
    close(fd);
  }
  return getpid() % kChannelSlots;
}
}  // namespace

int OwnVideoIQChannel() {
  static const int slot = ClaimChannelSlot();
  return 1000 + slot * 10;
}

void WriteChannelText(int camera, const char* name, const char* value) { WriteChannel(camera, name, value); }
void WriteChannelNumber(int camera, const char* name, DWORD value) { WriteChannel(camera, name, value); }

std::vector<BackOffPause> BackOffPauses() {
  std::lock_guard<std::mutex> lock(g_pausesLock);
  return g_pauses;
}

std::vector<DWORD> BackOffPausesOn(HANDLE stopEvent) {
  std::vector<DWORD> pauses;
  for (const BackOffPause& pause : BackOffPauses())
    if (pause.stopEvent == stopEvent) pauses.push_back(pause.ms);
  return pauses;
}

void WaitPausesWholeFrom(DWORD fullFromMs) {
  std::lock_guard<std::mutex> lock(g_pausesLock);
  g_fullFromMs = fullFromMs;
}

unsigned TestVideoIQClient::EventListenerProc() {
  unsigned result = VideoIQClient::EventListenerProc();
  ++m_runsEnded;
  return result;
}

bool TestVideoIQClient::WaitForListenerRunsEnded(int n, int timeoutMs) {
  return WaitFor([&] { return m_runsEnded >= n; }, timeoutMs);
}

bool TestVideoIQClient::PauseBeforeReconnect(HANDLE stopEvent, unsigned ms) {
  DWORD wait;
  {
    std::lock_guard<std::mutex> lock(g_pausesLock);
    g_pauses.push_back({stopEvent, ms});
    wait = ms >= g_fullFromMs ? ms : ms / 50;
  }
  return WaitForSingleObject(stopEvent, wait) == WAIT_TIMEOUT;
}

VideoIQFixture::VideoIQFixture() : camera(OwnVideoIQChannel()) {
  {
    std::lock_guard<std::mutex> lock(g_pausesLock);
    g_pauses.clear();
    g_fullFromMs = 0xFFFFFFFF;
  }
  WriteChannelText(camera, "IPCameraAddress", "127.0.0.1");
  // No RTSP camera unless a test gives one: the RTSP thread retries quietly.
  WriteChannelNumber(camera, "RtspPort", static_cast<DWORD>(FakeRecorder::UnusedPort()));
  WriteChannelText(camera, "IPCameraURL", "/stream");
  // The channel number is shared with earlier processes of the same block:
  // a resolution one of them wrote must not stand in for the default.
  ChangeChannel(camera, [](CRegistry& registry) {
    for (const char* name : {"liveVideoWidth", "liveVideoHeight"}) registry.DeleteValue(name);
  });
}

VideoIQFixture::~VideoIQFixture() = default;

bool VideoIQFixture::WaitForAlarms(size_t n, int timeoutMs) {
  return WaitFor([&] { return AlarmsSeen(recorder).size() >= n; }, timeoutMs);
}

std::vector<FakeRecorder::Request> VideoIQFixture::RequestsOf(const std::string& operation) {
  std::vector<FakeRecorder::Request> found;
  for (const auto& request : recorder.Requests())
    if (request.Field("Operation") == operation) found.push_back(request);
  return found;
}

}  // namespace quorl_test
