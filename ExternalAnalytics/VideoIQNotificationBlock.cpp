#include "ExternalAnalytics/VideoIQNotificationBlock.h"

#include <cstring>

namespace {

bool StartsWith(const CString& text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool IsEnd(const CString& line) {
  return StartsWith(line, "endIncident") || StartsWith(line, "endKeepAlive") || StartsWith(line, "endClip");
}

}  // namespace

VideoIQNotificationBlock::Line VideoIQNotificationBlock::Take(const char* line) {
  CString text(line);
  text.TrimLeft();
  text.TrimRight();
  if (text.IsEmpty()) return Line::Blank;
  if (m_closed) *this = VideoIQNotificationBlock();
  m_text += text + "\r\n";
  if (IsEnd(text)) {
    m_closed = true;
    return Line::Closed;
  }
  TakeKey(text);
  return m_text.GetLength() > kMaxTextBytes ? Line::Overflow : Line::Taken;
}

// Keys are expected at the start of their line, though found anywhere in it:
// the value is taken from the key's length on.
void VideoIQNotificationBlock::TakeKey(const CString& line) {
  static const struct {
    const char* key;
    CString VideoIQNotificationBlock::*field;
  } kFields[] = {{"incidentId=", &VideoIQNotificationBlock::m_incidentId},
                 {"startTime=", &VideoIQNotificationBlock::m_startTime},
                 {"endTime=", &VideoIQNotificationBlock::m_endTime},
                 {"ruleName=", &VideoIQNotificationBlock::m_ruleName}};
  for (const auto& f : kFields) {
    if (line.Find(f.key) >= 0) {
      this->*f.field = line.Mid(static_cast<int>(strlen(f.key)));
      return;
    }
  }
}

bool VideoIQNotificationBlock::ReportsIncident() const {
  return !m_incidentId.IsEmpty() && (!m_startTime.IsEmpty() || !m_endTime.IsEmpty());
}
