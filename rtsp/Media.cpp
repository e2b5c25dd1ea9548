/*
 * FramedSource holds at most one pending frame request: getNextFrame records the buffer and
 * callbacks, marks it awaiting and hands off to doGetNextFrame. The subclass fills the result
 * fields, then calls afterGetting, or handleClosure when it ends. MediaSink binds one source
 * through startPlaying and lets continuePlaying drive the pulls; onSourceClosure releases the
 * binding.
 */
#include "rtsp/Media.h"

void Medium::close(Medium* medium) { delete medium; }

FramedSource::FramedSource(UsageEnvironment& env)
    : MediaSource(env),
      fTo(nullptr),
      fMaxSize(0),
      fFrameSize(0),
      fNumTruncatedBytes(0),
      fPresentationTime{0, 0},
      fDurationInMicroseconds(0),
      fFrameTag(0),
      fAfterGettingFunc(nullptr),
      fAfterGettingClientData(nullptr),
      fOnCloseFunc(nullptr),
      fOnCloseClientData(nullptr),
      fIsCurrentlyAwaitingData(False) {}

FramedSource::~FramedSource() = default;

void FramedSource::getNextFrame(unsigned char* to, unsigned maxSize, afterGettingFunc* afterGettingFunc,
                                void* afterGettingClientData, onCloseFunc* onCloseFunc,
                                void* onCloseClientData) {
  // A second request only logs this warning; the code below still overwrites the pending one.
  if (fIsCurrentlyAwaitingData)
    envir() << "FramedSource::getNextFrame(): attempting to read more than once at the same time!\n";
  fTo = to;
  fMaxSize = maxSize;
  // These are reset so a source that leaves them unset reports zero, not the previous frame's
  // values; fFrameSize and fPresentationTime are not reset here.
  fNumTruncatedBytes = 0;
  fDurationInMicroseconds = 0;
  fFrameTag = 0;
  fAfterGettingFunc = afterGettingFunc;
  fAfterGettingClientData = afterGettingClientData;
  fOnCloseFunc = onCloseFunc;
  fOnCloseClientData = onCloseClientData;
  fIsCurrentlyAwaitingData = True;
  doGetNextFrame();
}

void FramedSource::afterGetting(FramedSource* source) {
  // Cleared before the callback so it can call getNextFrame again without the warning.
  source->fIsCurrentlyAwaitingData = False;
  if (source->fAfterGettingFunc)
    source->fAfterGettingFunc(source->fAfterGettingClientData, source->fFrameSize, source->fNumTruncatedBytes,
                              source->fPresentationTime, source->fDurationInMicroseconds, source->fFrameTag);
}

void FramedSource::handleClosure(void* clientData) { static_cast<FramedSource*>(clientData)->handleClosure(); }

void FramedSource::handleClosure() {
  fIsCurrentlyAwaitingData = False;
  if (fOnCloseFunc) fOnCloseFunc(fOnCloseClientData);
}

void FramedSource::stopGettingFrames() {
  fIsCurrentlyAwaitingData = False;
  // With both callbacks cleared, a later afterGetting or handleClosure from the source calls
  // nothing.
  fAfterGettingFunc = nullptr;
  fOnCloseFunc = nullptr;
  doStopGettingFrames();
}

MediaSink::MediaSink(UsageEnvironment& env)
    : Medium(env), fSource(nullptr), fAfterFunc(nullptr), fAfterClientData(nullptr) {}

// Stopping here detaches the source, clearing its callbacks into this sink.
MediaSink::~MediaSink() { stopPlaying(); }

Boolean MediaSink::sourceIsCompatibleWithUs(MediaSource& source) { return source.isFramedSource(); }

Boolean MediaSink::startPlaying(MediaSource& source, afterPlayingFunc* afterFunc, void* afterClientData) {
  if (fSource) {
    envir().setResultMsg("This sink is already being played");
    return False;
  }
  if (!sourceIsCompatibleWithUs(source)) {
    envir().setResultMsg("MediaSink::startPlaying(): source is not compatible!");
    return False;
  }
  // The cast relies on the compatibility check above, which by default requires isFramedSource.
  fSource = static_cast<FramedSource*>(&source);
  fAfterFunc = afterFunc;
  fAfterClientData = afterClientData;
  return continuePlaying();
}

void MediaSink::stopPlaying() {
  if (fSource) fSource->stopGettingFrames();
  fSource = nullptr;
  fAfterFunc = nullptr;
}

void MediaSink::onSourceClosure(void* clientData) { static_cast<MediaSink*>(clientData)->onSourceClosure(); }

void MediaSink::onSourceClosure() {
  // Copied and cleared first so afterFunc may call startPlaying on this sink again.
  afterPlayingFunc* afterFunc = fAfterFunc;
  void* afterClientData = fAfterClientData;
  fSource = nullptr;
  fAfterFunc = nullptr;
  if (afterFunc) afterFunc(afterClientData);
}
