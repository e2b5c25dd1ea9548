// The sending side of RTP, present only as the type of a back-channel
// subsession's sink: this layer receives and creates no RTP sink itself.
#pragma once

#include "rtsp/Media.h"

class RTPSink : public MediaSink {
 protected:
  explicit RTPSink(UsageEnvironment& env) : MediaSink(env) {}
};
