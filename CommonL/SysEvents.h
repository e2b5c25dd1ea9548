// The recorder's system-events channel, which carries named "Global" events
// between processes. The recorder's own library is closed and absent here;
// this is an in-process stand-in with the same three calls: after
// SysEventsInit every posted name reaches the callback once, after
// SysEventsEnd none does. Results are not used by callers.
#pragma once

typedef void (*SysEventsCallback)(const char* name);

int SysEventsInit(SysEventsCallback callback);
int SysEventsPost(const char* name);
int SysEventsEnd();
