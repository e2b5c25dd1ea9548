// One recorder camera channel's settings as the device clients need them:
// the device address and credentials, the RTSP port and path, and the local
// RTP port range of the channel. Every getter opens the channel's registry
// key, reads one value and closes it again; a missing key or value gives the
// default.
#pragma once

#include "CommonL/CString.h"

typedef int tagEnumIPCameraType;

class IPCameraHelper {
 public:
  // useUserSettings picks the current-user root instead of the machine root.
  static tagEnumIPCameraType GetIPCameraType(int camera, int useUserSettings);
  static CString GetIPCameraIP(int camera, int useUserSettings);
  static CString GetIPCameraUsername(int camera, int useUserSettings);
  // Stored scrambled ("[V2]..."); returned in the clear. Never log it.
  static CString GetIPCameraPassword(int camera, int useUserSettings);
  static int GetIPCameraDataPort(int camera, int useUserSettings);
  static int GetIPCameraTimeout(int camera, int useUserSettings);
  static int GetRTSPPort(int camera, int useUserSettings);
  // The path part of the stored URL, from its first "/" after any scheme,
  // address and port; empty when there is none.
  static CString GetRTSPVideoPath(int camera, int useUserSettings);
  static CString GetRTSPVideoURL(int camera, int useUserSettings);
  // The SHA-256 fingerprint of the one certificate the channel's camera may
  // present on its HTTPS port without it being verifiable; empty: none.
  static CString GetHTTPSCertificatePin(int camera, int useUserSettings);
  // The first local RTP port of the channel; diagnostic clients use a range
  // of their own so they never collide with the recording client. Each
  // channel owns kRTSPClientPorts ports from there.
  static int GetRTSPClientPort(int camera, int diagnostic);
  static constexpr int kRTSPClientPorts = 10;
};
