// The client of a Cpro video-analytics or thermal camera. One long-lived
// authenticated HTTP request streams two kinds of messages: VCA documents in
// XML (events, counters, presence statistics, overlay objects) and thermal
// alarm messages in JSON. The stream is opened again whenever it ends, until
// the listener stops. Tamper events have no end of their own: a timer ends
// them a fixed period after they start.
//
// The host's device types 6 and 7 are CproClient and CproClientPm.
#pragma once

#include <vector>

#include "CommonL/CString.h"
#include "CommonL/Locks.h"
#include "CommonL/WinTypes.h"
#include "Common/DateTime.h"
#include "ExternalAnalytics/VCAClient.h"

class CSimpleSocket;
class CStringList;

class CproClient : public VCAClient {
 public:
  // The bytes one read of the stream may hold: a VCA document together with
  // the thermal messages that precede it.
  static constexpr int kStreamReadBytes = 8192;

  // What one read of the stream carries, in the order it is handled.
  struct StreamRead {
    std::vector<CString> thermalMessages;
    CString document;  // "" when the read holds no document
  };
  // Splits one read (the bytes up to and including "</vca>"; length counts
  // the whole zero-padded buffer).
  static StreamRead SplitStreamRead(const BYTE* data, int length);

  CproClient();
  ~CproClient() override;

  CString GetDevicePrefix() const override { return "Cpro"; }
  // Zone names, the tamper rule when the camera offers it, and the enabled
  // temperature alarm areas, one a line. The result is that of the
  // temperature page request.
  int GetRules(CString& text) override;
  CString GetDeviceIP() const override;
  unsigned EventListenerProc() override;
  int HTTPAuthRequired() const override { return 1; }

  // One JSON thermal message: queues the start or end of its alarm area.
  void ProcessThermalEvents(CString message);
  void ProcessVCAOSD(Document& document) { ProcessVCAObjects(document); }

  unsigned TamperEventThreadProc();
  static unsigned StartTamperEventThread(void* client);

  int CheckTamperSettings();
  int GetCounterNames(CStringList& names);

  int StatsMinSeconds() const { return m_statsMinSeconds; }

 protected:
  // Times of the run, shortened by tests.
  struct Timing {
    unsigned tamperPeriodMs = 10000;
    // The pause before the stream is opened again: doubles after every
    // connection that delivered nothing, starts over after one that did.
    unsigned firstReconnectDelayMs = 1000;
    unsigned maxReconnectDelayMs = 30000;
  };
  Timing m_timing;

  VCAEvent* NewVCAEvent(MSXML2::IXMLDOMElement& element) override;
  void VCAEventQueued(MSXML2::IXMLDOMElement& element) override;
  bool NotifyAfterEachVCAEvent() const override { return true; }
  bool KeepPresenceDuration(int seconds) const override { return seconds >= m_statsMinSeconds; }
  // Waits before the stream is asked for again; false when the listener is
  // stopped meanwhile.
  virtual bool PauseBeforeReconnect(unsigned ms);

 private:
  // One connection to the stream; true when it delivered at least one read.
  bool RunStreamConnection();
  void HandleStreamRead(const BYTE* data, int length);
  void HandleDocument(const CString& xml);
  void StartTamperTimer();
  // The lines of a configuration page (none when the request failed or the
  // page is empty); the request's result.
  int FetchLines(const char* path, CStringList& lines);

  CVThread* m_pTamperThread = nullptr;  // created and deleted by the listener thread
  HANDLE m_hTamperEvent = nullptr;  // made by the first tamper start, on the same thread
  int m_statsMinSeconds;
};

// The maker-branded variant: the same camera under the maker's name.
class CproClientPm : public CproClient {
 public:
  CString GetDevicePrefix() const override { return "Pelmora KARVO-IP-B"; }
};
