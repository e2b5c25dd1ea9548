// A camera's whole side of an RTSP session, played from a fuzz input against a
// receiver that runs on the caller's thread, over loopback TCP (and UDP for
// RTP the camera sends that way). The camera runs on a thread of its own and
// checks every request the receiver sends: request line and headers free of
// control characters (a tab only inside a header), a URL without spaces,
// credentials only after a challenge, Basic and Digest answers equal to what
// RFC 2617 (and RFC 7616 for SHA-256) computes from the user name and
// password the receiver was given, and the password itself never on the
// wire. A failed check aborts.
//
// The input is a list of records: [kind][2-byte little-endian length][bytes].
//   kind % 4 == 0  an answer: sent once the next request arrived (or no more
//                  can come); "CSeq: n" of that request is put after its
//                  first line when the bytes begin with "RTSP/"
//   kind % 4 == 1  bytes sent at once (camera requests, noise, whole frames)
//   kind % 4 == 2  the bytes as one interleaved frame on channel kind >> 2 & 3
//   kind % 4 == 3  the bytes as one UDP datagram to the receiver's RTP port
//                  (its RTCP port when kind >> 2 & 1), once a SETUP named it
// Every "{port}" in the bytes becomes the camera's port. When the records
// are used up the camera closes its sending side; once the receiver closed
// the connection while it runs (or its Start is over) the camera signals the
// receiver's stop event. The camera never waits on a clock except for the
// next request of an answer record, and then only a few milliseconds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "CommonL/WinTypes.h"

namespace quorl_fuzz {

// How far the receiver got, which decides whether the camera may wait for it.
enum CameraPhase : int { kReceiverStarting, kReceiverStarted, kReceiverDone };

class ScriptedCamera {
 public:
  ScriptedCamera(const uint8_t* data, size_t size, std::string user, std::string password, HANDLE stopEvent);
  // Waits for the camera's thread: call ReceiverDone first.
  ~ScriptedCamera();
  ScriptedCamera(const ScriptedCamera&) = delete;
  ScriptedCamera& operator=(const ScriptedCamera&) = delete;

  std::string Url() const;
  // Start returned (1 or 0): no request comes any more until the receiver is
  // deleted.
  void ReceiverStarted() { SetPhase(kReceiverStarted); }
  // The receiver was deleted: what it sent last is read and checked.
  void ReceiverDone() { SetPhase(kReceiverDone); }

 private:
  void SetPhase(CameraPhase phase);
  void Serve();

  const uint8_t* m_data;
  size_t m_size;
  std::string m_user, m_password;
  HANDLE m_stop;
  int m_listener = -1;
  unsigned short m_port = 0;
  int m_wake = -1;  // eventfd: the phase changed
  std::atomic<int> m_phase{kReceiverStarting};
  std::thread m_thread;
};

}  // namespace quorl_fuzz
