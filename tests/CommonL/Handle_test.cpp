#include "CommonL/Handle.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CommonL/Event.h"
#include "CommonL/LastError.h"
#include "CommonL/SocketEvent.h"
#include "CommonL/Wait.h"

namespace {

TEST(CloseHandle, NullProcessAndThreadRecordsAreNotCounted) {
  EXPECT_TRUE(CloseHandle(nullptr));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
  PopulateThreadHandle();
  EXPECT_TRUE(CloseHandle(GetCurrentThreadRecord()));
  EXPECT_EQ(getpid(), static_cast<v_handle_t*>(GetCurrentProcess())->u.processId);
  EXPECT_EQ(V_HANDLE_THREAD, GetCurrentThreadRecord()->type);
  EXPECT_EQ(gettid(), GetCurrentThreadRecord()->u.thread.threadId);
}

// Socket set-up duplicates the stop event through GetCurrentProcess on every
// listener thread at once (a race here is what ThreadSanitizer reports).
TEST(DuplicateHandle, ThreadsDuplicateThroughTheProcessRecordAtOnce) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([event] {
      for (int i = 0; i < 200; ++i) {
        HANDLE copy = nullptr;
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, 0));
        EXPECT_TRUE(CloseHandle(copy));
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(getpid(), static_cast<v_handle_t*>(GetCurrentProcess())->u.processId);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(CloseHandle, BadMagicFailsWithInvalidHandle) {
  uint32_t notAHandle[16] = {0xdeadbeef};
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(notAHandle));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

// A find record is closed only by its own call: CloseHandle refuses it and
// leaves the record, and a second CloseHandle is one too many.
TEST(CloseHandle, FindRecordStaysForItsOwnClose) {
  static const HandleOps findOps = {[](v_handle_t*, bool* keep) -> BOOL {
                                      *keep = true;
                                      return FALSE;
                                    },
                                    nullptr, false, nullptr};
  if (!GetHandleOps(V_HANDLE_FIND)) RegisterHandleOps(V_HANDLE_FIND, &findOps);
  v_handle_t* find = CreateHandleL(V_HANDLE_FIND);
  EXPECT_FALSE(CloseHandle(find));
  EXPECT_EQ(V_HANDLE_MAGIC, find->magic);
  EXPECT_FALSE(CloseHandle(find));
  FreeHandleRecord(find);
}

TEST(DuplicateHandle, RefusesBadAndSocketEventHandles) {
  HANDLE out = nullptr;
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), nullptr, GetCurrentProcess(), &out, 0, FALSE, 0));
  HANDLE socketEvent = WSACreateEvent();
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), socketEvent, GetCurrentProcess(), &out, 0, FALSE, 0));
  EXPECT_EQ(nullptr, out);
  WSACloseEvent(socketEvent);
}

}  // namespace
