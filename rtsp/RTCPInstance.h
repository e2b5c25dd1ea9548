// RTCP of one received RTP stream: incoming sender reports synchronise the
// source's presentation times, BYE reaches the BYE handler, and the instance
// sends a receiver report with its CNAME about every five seconds (cameras
// end sessions whose receivers stay silent) and a BYE when it is closed.
#pragma once

#include <string>

#include "rtsp/Groupsock.h"
#include "rtsp/Media.h"

class RTPSource;
class RTPSink;

// Sends interleaved frames ("$", channel, length, data; RFC 2326 section
// 10.12) on the RTSP connection. The RTSP client implements it so that a
// report never lands inside a request it is still writing.
class InterleavedWriter {
 public:
  virtual ~InterleavedWriter() = default;
  // False when the frame could not be queued or sent whole.
  virtual Boolean writeInterleaved(unsigned char channelId, unsigned char const* data, unsigned size) = 0;
};

class RTCPInstance : public Medium {
 public:
  // RTCPgs is not owned. totSessionBW in kbit/s. sink: NULL for instances that
  // only receive. NULL (result message set) when source and sink are both NULL.
  static RTCPInstance* createNew(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW,
                                 unsigned char const* cname, RTPSink* sink, RTPSource* source,
                                 Boolean isSSMSource = False);

  Boolean isRTCPInstance() const override { return True; }

  // handlerTask runs (once) when a BYE for the stream arrives; NULL ignores BYE.
  void setByeHandler(TaskFunc* handlerTask, void* clientData, Boolean handleActiveParticipantsOnly = True);

  // RTCP now travels over the RTSP connection on streamChannelId: reports go
  // out there as interleaved frames (through writer when one is given, else
  // written to sockNum directly), and arrive through incomingReport.
  void setStreamSocket(int sockNum, unsigned char streamChannelId, InterleavedWriter* writer = nullptr);
  // One compound RTCP packet from the RTSP connection.
  void incomingReport(unsigned char const* data, unsigned size);

  // Sends a receiver report now (also done on the RTCP timer).
  void sendReport();

  uint32_t SSRC() const { return fSSRC; }
  unsigned long reportsSent() const { return fReportsSent; }
  unsigned long malformedReports() const { return fMalformed; }

 protected:
  RTCPInstance(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW, unsigned char const* cname,
               RTPSink* sink, RTPSource* source);
  ~RTCPInstance() override;

 private:
  static void incomingReportHandler(void* instance, int mask);
  static void onExpire(void* instance);
  void processIncomingReport(unsigned char const* data, unsigned size, Boolean fromStream);
  void scheduleNextReport();
  void sendBYE();
  Boolean sendPacket(unsigned char const* data, unsigned size);
  Boolean writeToStreamSocket(unsigned char const* data, unsigned size);

  Groupsock* fRTCPInterface;
  unsigned fTotSessionBW;
  std::string fCNAME;
  RTPSink* fSink;
  RTPSource* fSource;
  uint32_t fSSRC;
  TaskFunc* fByeHandlerTask;
  void* fByeHandlerClientData;
  TaskToken fReportTask;
  int fStreamSocket;
  unsigned char fStreamChannelId;
  InterleavedWriter* fStreamWriter;
  double fAveRTCPSize;
  unsigned long fReportsSent;
  unsigned long fMalformed;
};
