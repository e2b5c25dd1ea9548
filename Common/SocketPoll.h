// Waits of the socket classes: one descriptor together with a stop event.
// poll() rather than select(), because the host keeps many descriptors open
// and a socket may well be numbered above FD_SETSIZE.
#pragma once

#include <poll.h>

#include "CommonL/WinTypes.h"

// Polls fd for events and the stop event together for at most ms milliseconds
// (negative: no limit). Returns the descriptor's revents, 0 when nothing
// happened or the stop event ended the wait, -1 when poll itself failed.
int PollWithStopEvent(int fd, short events, HANDLE stop, int ms);
