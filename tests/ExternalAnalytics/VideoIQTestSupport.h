// What the VideoIQ client tests share: a camera channel of the test's own in
// the registry, a recorder stand-in, and a client whose pauses before a
// reconnect are recorded and shortened so that reconnects show within
// milliseconds.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommonL/WinTypes.h"
#include "ExternalAnalytics/VideoIQClient.h"
#include "TestDeviceClient.h"
#include "peers/FakeRecorder.h"
#include "support/Polling.h"

namespace quorl_test {

// A channel number no other test process uses (first of a block of ten).
int OwnVideoIQChannel();
void WriteChannelText(int camera, const char* name, const char* value);
void WriteChannelNumber(int camera, const char* name, DWORD value);

// Every back-off pause, with the stop event it waited on. Pauses are waited
// a fiftieth of their length, or whole from fullFromMs on.
struct BackOffPause {
  HANDLE stopEvent;
  DWORD ms;
};
std::vector<BackOffPause> BackOffPauses();
std::vector<DWORD> BackOffPausesOn(HANDLE stopEvent);
void WaitPausesWholeFrom(DWORD fullFromMs);

class TestVideoIQClient : public VideoIQClient {
 public:
  ~TestVideoIQClient() override { StopAndJoinThreads(); }

  unsigned EventListenerProc() override;
  // Waits until n listener runs have returned (the thread itself is joined
  // only at the next stop); false after timeoutMs.
  bool WaitForListenerRunsEnded(int n, int timeoutMs = 5000);

 protected:
  bool PauseBeforeReconnect(HANDLE stopEvent, unsigned ms) override;

 private:
  std::atomic<int> m_runsEnded{0};
};

class VideoIQFixture {
 public:
  VideoIQFixture();
  ~VideoIQFixture();

  // Waits until the recorder saw n "AlarmEvent" requests.
  bool WaitForAlarms(size_t n, int timeoutMs = 5000);
  std::vector<FakeRecorder::Request> RequestsOf(const std::string& operation);

  FakeRecorder recorder;
  RecorderPortSetting recorderPort{recorder.Port()};
  int camera;
};

}  // namespace quorl_test
