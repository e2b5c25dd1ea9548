#include "RtspTestSupport.h"

namespace quorl_test {

void FrameCollector::CallBack(void* context, unsigned char* data, unsigned size, unsigned mediaType,
                              unsigned subsessionIndex, unsigned, unsigned short frameTag) {
  FrameCollector* self = static_cast<FrameCollector*>(context);
  std::lock_guard<std::mutex> lock(self->m_lock);
  self->m_frames.push_back(Frame{std::string(reinterpret_cast<char*>(data), size), mediaType, subsessionIndex,
                                 frameTag});
}

std::vector<Frame> FrameCollector::Frames() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_frames;
}

std::vector<Frame> FrameCollector::FramesOf(unsigned mediaType) {
  std::vector<Frame> out;
  for (const Frame& f : Frames())
    if (f.mediaType == mediaType) out.push_back(f);
  return out;
}

size_t FrameCollector::Count() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_frames.size();
}

std::string SdpWith(const std::vector<std::string>& media) {
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=test\r\nt=0 0\r\na=control:*\r\n";
  for (const std::string& m : media) sdp += m;
  return sdp;
}

}  // namespace quorl_test
