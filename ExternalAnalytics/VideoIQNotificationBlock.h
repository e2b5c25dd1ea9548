// One notification block of a VideoIQ camera's stream, taken line by line as
// the listener reads the lines: its text, and the incident, rule and times
// its key lines name. What a line means is decided here alone, so the
// camera's text can be checked without a camera.
#pragma once

#include "CommonL/CString.h"

class VideoIQNotificationBlock {
 public:
  // One stream line as read, its "\r\n" and terminating NUL kept inside.
  static constexpr int kLineBytes = 4096;
  // A block that is never closed must not grow without end.
  static constexpr int kMaxTextBytes = 1024 * 1024;

  enum class Line {
    Blank,     // nothing but blanks: skipped
    Taken,     // a line of the open block
    Closed,    // the closing line: the block is whole until the next line
    Overflow,  // the open block outgrew kMaxTextBytes
  };
  // Takes one line, blanks around it trimmed; the line after a closed block
  // starts the next one.
  Line Take(const char* line);

  // Whether the block names an incident and a start or end time: only such
  // a block starts (start time) or ends an incident.
  bool ReportsIncident() const;
  bool Active() const { return !m_startTime.IsEmpty(); }
  const CString& IncidentId() const { return m_incidentId; }
  const CString& RuleName() const { return m_ruleName; }
  // The block's lines, each ended by "\r\n", the closing line included.
  const CString& Text() const { return m_text; }

 private:
  void TakeKey(const CString& line);

  CString m_incidentId, m_startTime, m_endTime, m_ruleName, m_text;
  bool m_closed = false;
};
