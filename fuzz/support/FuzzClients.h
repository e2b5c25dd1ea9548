// Device clients for the document targets: no listener runs and the
// diagnostic mode is on, so handling a document sends nothing to the recorder
// and writes nothing to the database, while every element of it is read.
#pragma once

#include <string>

#include "ExternalAnalytics/CproClient.h"
#include "ExternalAnalytics/UDPTechClient.h"
#include "ExternalAnalytics/VCAClient.h"

namespace quorl_fuzz {

class FuzzVCAClient : public VCAClient {
 public:
  FuzzVCAClient() { DiagnosticMode(1); }
  CString GetDevicePrefix() const override { return "Fuzz"; }
  int GetRules(CString&) override { return 0; }
  CString GetDeviceIP() const override { return "127.0.0.1"; }
  int HTTPAuthRequired() const override { return 0; }
  unsigned EventListenerProc() override { return 0; }
};

class FuzzCproClient : public CproClient {
 public:
  FuzzCproClient() { DiagnosticMode(1); }
};

class FuzzUDPTechClient : public UDPTechClient {
 public:
  FuzzUDPTechClient() { DiagnosticMode(1); }
};

// The document's four handlers, as the device clients call them; false when
// the text is no XML document.
bool HandleVCADocument(VCAClient& client, const CString& xml);

}  // namespace quorl_fuzz
