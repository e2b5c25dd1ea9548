// Captures what the process writes to standard error while it lives (the
// RTSP layer writes its few diagnostics there).
#pragma once

#include <string>

namespace rtsp_test {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Restores standard error and returns what was written.
  std::string Finish();

 private:
  int m_saved = -1;
  int m_file = -1;
};

}  // namespace rtsp_test
