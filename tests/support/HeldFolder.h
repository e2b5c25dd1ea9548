// A folder of a file system that does not answer (a hung network mount): a
// fanotify permission mark on its opening that nothing ever answers. Whoever
// opens the folder, to list or walk it, waits in that one call until the
// object is released. The test process must not open the folder meanwhile.
#pragma once

#include <string>

namespace quorl_test {

class HeldFolder {
 public:
  // Holds the existing folder at path; Held() is false when the kernel
  // refuses (no fanotify, or no right to it): the test then skips.
  explicit HeldFolder(const std::string& path);
  ~HeldFolder() { Release(); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  bool Held() const { return m_fanotify >= 0; }
  // Whether an opening of the folder waits, within timeoutMs.
  bool WaitUntilSomeoneWaits(int timeoutMs);
  // Every opening waiting goes on, and later ones no longer wait.
  void Release();

 private:
  int m_fanotify = -1;
};

}  // namespace quorl_test
