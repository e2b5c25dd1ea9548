// The media object graph: every source, sink, session and RTCP instance is a
// Medium created with createNew on an environment and destroyed with
// Medium::close. A sink pulls frames from a FramedSource one at a time.
#pragma once

#include <sys/time.h>

#include "rtsp/UsageEnvironment.h"

class Medium {
 public:
  // Destroys the medium (NULL is ignored).
  static void close(Medium* medium);

  UsageEnvironment& envir() const { return fEnviron; }

  virtual Boolean isSource() const { return False; }
  virtual Boolean isSink() const { return False; }
  virtual Boolean isRTCPInstance() const { return False; }
  virtual Boolean isRTSPClient() const { return False; }
  virtual Boolean isMediaSession() const { return False; }

  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

 protected:
  explicit Medium(UsageEnvironment& env) : fEnviron(env) {}
  virtual ~Medium() = default;

 private:
  UsageEnvironment& fEnviron;
};

class MediaSource : public Medium {
 public:
  Boolean isSource() const override { return True; }
  virtual Boolean isFramedSource() const { return False; }
  virtual Boolean isRTPSource() const { return False; }

 protected:
  explicit MediaSource(UsageEnvironment& env) : Medium(env) {}
};

class FramedSource : public MediaSource {
 public:
  // A frame has arrived in the caller's buffer. frameTag: for frames an RTP
  // source delivers, the RTP sequence number of the packet that completed it.
  typedef void(afterGettingFunc)(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                 struct timeval presentationTime, unsigned durationInMicroseconds,
                                 unsigned short frameTag);
  typedef void(onCloseFunc)(void* clientData);

  // Asks for the next frame into [to, to + maxSize). The frame arrives through
  // afterGettingFunc, at once or from the event loop; onCloseFunc runs instead
  // when the source ends. A second request while one is pending replaces it.
  void getNextFrame(unsigned char* to, unsigned maxSize, afterGettingFunc* afterGettingFunc,
                    void* afterGettingClientData, onCloseFunc* onCloseFunc, void* onCloseClientData);
  // Called by a source when it has filled in the frame results below.
  static void afterGetting(FramedSource* source);
  // Called by a source that ends: runs the pending on-close function.
  static void handleClosure(void* clientData);
  void handleClosure();

  // Drops a pending request without calling anything.
  void stopGettingFrames();
  Boolean isCurrentlyAwaitingData() const { return fIsCurrentlyAwaitingData; }

  Boolean isFramedSource() const override { return True; }
  virtual unsigned maxFrameSize() const { return 0; }

 protected:
  explicit FramedSource(UsageEnvironment& env);
  ~FramedSource() override;

  // Delivers a frame into fTo (at most fMaxSize bytes) and calls afterGetting.
  virtual void doGetNextFrame() = 0;
  virtual void doStopGettingFrames() {}

  // The pending request.
  unsigned char* fTo;
  unsigned fMaxSize;
  // The frame's results, filled in by doGetNextFrame.
  unsigned fFrameSize;
  unsigned fNumTruncatedBytes;
  struct timeval fPresentationTime;
  unsigned fDurationInMicroseconds;
  unsigned short fFrameTag;

 private:
  afterGettingFunc* fAfterGettingFunc;
  void* fAfterGettingClientData;
  onCloseFunc* fOnCloseFunc;
  void* fOnCloseClientData;
  Boolean fIsCurrentlyAwaitingData;
};

class MediaSink : public Medium {
 public:
  typedef void(afterPlayingFunc)(void* clientData);

  // Starts pulling frames from source; afterFunc runs when the source closes.
  // False (result message set) when already playing or the source does not fit.
  Boolean startPlaying(MediaSource& source, afterPlayingFunc* afterFunc, void* afterClientData);
  virtual void stopPlaying();

  Boolean isSink() const override { return True; }
  FramedSource* source() const { return fSource; }

 protected:
  explicit MediaSink(UsageEnvironment& env);
  ~MediaSink() override;

  virtual Boolean sourceIsCompatibleWithUs(MediaSource& source);
  // Asks the source for the next frame; False when it cannot.
  virtual Boolean continuePlaying() = 0;
  // The source ended: stop and run the after-playing function.
  static void onSourceClosure(void* clientData);
  void onSourceClosure();

  FramedSource* fSource;

 private:
  afterPlayingFunc* fAfterFunc;
  void* fAfterClientData;
};
