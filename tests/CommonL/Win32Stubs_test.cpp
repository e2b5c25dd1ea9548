/*
 * Tests Windows API calls that here only answer with fixed values. Each table row makes a call,
 * compares its result as a long, and captures stdout to check for a given log text or for silence.
 * Other tests check that these calls leave out parameters as passed. They also check that
 * PeekAndPumpMsgWithTimeout acts as a wait for any of its handles.
 */
#include "CommonL/Win32Stubs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CommonL/CString.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "support/TestSupport.h"

namespace {

struct StubCase {
  const char* name;
  std::function<long()> call;
  long result;
  const char* logged;  // a message the call must log, or nullptr for none
};

class Stubs : public ::testing::TestWithParam<StubCase> {};

TEST_P(Stubs, AnswerAtOnce) {
  const StubCase& c = GetParam();
  // Captures stdout around the call only, and Finish returns what was written.
  quorl_test::StdoutCapture out;
  EXPECT_EQ(c.result, c.call());
  std::string logged = out.Finish();
  if (c.logged != nullptr) {
    EXPECT_NE(std::string::npos, logged.find(c.logged)) << logged;
  } else {
    // A row without a listed message must print nothing at all.
    EXPECT_EQ("", logged);
  }
}

// Each row gives a name, a call, its expected result and an optional log fragment.
// CreateWaitableTimer is expected to return null, so its comparison yields 0.
// IsWindows64BitProcess answers 1.
const StubCase kStubs[] = {
    {"CoInitializeEx", [] { return long(CoInitializeEx(nullptr, 0)); }, S_OK, nullptr},
    {"SendMessage", [] { return long(SendMessage(nullptr, 1025, 1, 2)); }, 0, "WRN: "},
    {"GetVersion", [] { return long(GetVersion()); }, 0, nullptr},
    {"UnmapViewOfFile", [] { return long(UnmapViewOfFile(nullptr)); }, FALSE, nullptr},
    {"CreateWaitableTimer", [] { return long(CreateWaitableTimer(nullptr, TRUE, nullptr) != nullptr); }, 0, nullptr},
    {"SetWaitableTimer",
     [] {
       LARGE_INTEGER due = {};
       return long(SetWaitableTimer(nullptr, &due, 0, nullptr, nullptr, FALSE));
     },
     FALSE, nullptr},
    {"IsBadWritePtr", [] { return long(IsBadWritePtr(nullptr, 10)); }, FALSE, nullptr},
    {"GetDllVersion", [] { return long(GetDllVersion("comctl32.dll")); }, 0, "Not Implemented"},
    {"ReadStringFromBuf",
     [] {
       int position = 0;
       CString text;
       return long(ReadStringFromBuf("abc", 3, position, text));
     },
     0, "Not Implemented"},
    {"FolderExists", [] { return long(FolderExists("/")); }, 0, "Not Implemented"},
    {"ExecuteFile", [] { return long(ExecuteFile("/bin/true", "")); }, 0, "Not Implemented"},
    {"IsWindows2000OrNewer", [] { return long(IsWindows2000OrNewer()); }, 0, nullptr},
    {"IsWindowsXPOrNewer", [] { return long(IsWindowsXPOrNewer()); }, 0, nullptr},
    {"IsWindowsVistaOrNewer", [] { return long(IsWindowsVistaOrNewer()); }, 0, nullptr},
    {"IsWindows7OrNewer", [] { return long(IsWindows7OrNewer()); }, 0, nullptr},
    {"IsWindows64BitProcess", [] { return long(IsWindows64BitProcess()); }, 1, nullptr},
    {"GetProcessMemoryLimitKB", [] { return long(GetProcessMemoryLimitKB()); }, 0x40000000, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, Stubs, ::testing::ValuesIn(kStubs),
                         [](const ::testing::TestParamInfo<StubCase>& info) { return std::string(info.param.name); });

TEST(Win32Stubs, OutputsAreNotWritten) {
  DWORD_PTR result = 77;
  // The call fails with 0 and must not write result, which keeps its preset 77.
  EXPECT_EQ(0, SendMessageTimeout(reinterpret_cast<HWND>(1), 1026, 5, 0, SMTO_ABORTIFHUNG, 5000, &result));
  EXPECT_EQ(77u, result);

  char locale[8] = "keep";
  // The buffer's earlier text must survive, so nothing is written into it.
  EXPECT_EQ(0, GetLocaleInfo(0, 0, locale, sizeof locale));
  EXPECT_STREQ("keep", locale);

  CString part("keep");
  // Even a valid index into "a,b,c" fails and leaves part unchanged.
  EXPECT_FALSE(AfxExtractSubString(part, "a,b,c", 1, ','));
  EXPECT_STREQ("keep", part);
}

TEST(PeekAndPumpMsgWithTimeout, WaitsForAnyHandle) {
  HANDLE events[2] = {CreateEvent(nullptr, TRUE, FALSE, nullptr), CreateEvent(nullptr, TRUE, FALSE, nullptr)};
  // With neither event set, a 0 timeout gives WAIT_TIMEOUT. After the second event is set, the
  // result is WAIT_OBJECT_0 + 1, its index.
  EXPECT_EQ(WAIT_TIMEOUT, PeekAndPumpMsgWithTimeout(events, 2, 0));
  SetEvent(events[1]);
  EXPECT_EQ(WAIT_OBJECT_0 + 1, PeekAndPumpMsgWithTimeout(events, 2, 0));
  for (HANDLE event : events) CloseHandle(event);
}

}  // namespace
