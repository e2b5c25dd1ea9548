#include "ExternalAnalytics/Scavenger.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "ATLFileSystem/VFSApi.h"
#include "Common/DateTime.h"
#include "Common/PathSlashes.h"
#include "Common/Registry.h"
#include "Common/RmDir.h"
#include "Common/VThread.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/List.h"
#include "CommonL/Log.h"
#include "CommonL/OleDateTimeSpan.h"
#include "CommonL/Wait.h"
#include "CommonL/Win32Stubs.h"

namespace {
const char kSettingsKey[] = "SOFTWARE\\DRX Tech\\ExternalAnalytics";
const char kDefaultFolder[] = "c:\\udpmeta";
const DWORD kDefaultRetentionDays = 7;
const DWORD kPassIntervalMs = 3600000;
const int kFolderTextSize = 1024;
const int kDayNameLength = 8;
// How long destruction waits for its removals to notice their stop: one held
// in a file-system call that does not return is left to end on its own.
const DWORD kRemovalStopWaitMs = 2000;
// Day texts are compared as text, so the cut-off must print with four year
// digits: an earlier year (or none, beyond the calendar) becomes the first day
// of the year 1000, before every day the log can hold.
const int kFirstFourDigitYear = 1000;
const char kEarliestCutOff[] = "10000101";

struct ScavengerSettings {
  bool enabled;
  CString folder;
  long retentionDays;
};

ScavengerSettings ReadSettings() {
  CRegistry registry;
  registry.ChangeNode(kSettingsKey, nullptr, 0, KEY_ALL_ACCESS);
  ScavengerSettings settings{registry.ReadIntValue("UDPLogMeta", 0) != 0, CString(), 0};
  if (!settings.enabled) return settings;
  char folder[kFolderTextSize] = "";
  registry.ReadStringValue("UDPMetaDir", kDefaultFolder, folder, sizeof folder);
  settings.folder = folder;
  // A negative number of days would keep folders of the future only.
  int days = int(registry.ReadIntValue("UDPMetaRetentionDays", kDefaultRetentionDays));
  settings.retentionDays = days < 0 ? 0 : days;
  return settings;
}

// Every name in the folder: "*" finds names without a dot too.
void ListFolder(const CString& root, CStringList& names) {
  WIN32_FIND_DATA found;
  HANDLE search = VFSFindFirstFile(root + "*", &found);
  if (!search || search == INVALID_HANDLE_VALUE) return;
  do {
    names.AddTail(CString(found.cFileName));
  } while (VFSFindNextFile(search, &found));
  VFSFindClose(search);
}
}  // namespace

CScavenger::CScavenger() { InitializeCriticalSection(&m_lock); }

CScavenger::~CScavenger() {
  Stop();
  if (m_removalStop) {
    if (!CRmDir::CancelJobsSharing(m_removalStop, kRemovalStopWaitMs))
      LOG_WARNING("Scavenger deleted while a removal of the metadata log is held in the file system: it ends on its "
                  "own");
    CloseHandle(m_removalStop);
  }
  DeleteCriticalSection(&m_lock);
}

void CScavenger::Start() {
  CAutoLock lock(m_lock, 1);
  delete m_worker;
  if (!m_removalStop) m_removalStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_worker = new CVThread;
  m_workerStop = m_worker->GetStopEvent();
  // A worker, or removals, that nothing could end are not started.
  if (!m_removalStop || !m_workerStop) {
    LOG_ERROR("Scavenger not started: no event to stop it");
    Stop();
    return;
  }
  m_worker->StartThread(StartScavengerThread, this, 4, "QUORL");
}

void CScavenger::Stop() {
  CAutoLock lock(m_lock, 1);
  delete m_worker;
  m_worker = nullptr;
}

unsigned CScavenger::StartScavengerThread(void* scavenger) {
  return static_cast<CScavenger*>(scavenger)->ScavengerProc();
}

unsigned CScavenger::ScavengerProc() {
  CoInitializeEx(nullptr, 0);
  do {
    ScavengeUDPMeta();
  } while (WaitForSingleObject(m_workerStop, kPassIntervalMs) == WAIT_TIMEOUT);
  CoUninitialize();
  return 0;
}

void CScavenger::ScavengeUDPMeta() {
  ScavengerSettings settings = ReadSettings();
  if (!settings.enabled) return;
  CString root = UsableRoot(settings.folder);
  if (root.IsEmpty()) {
    LOG_ERROR("Metadata log folder \"%s\" refused: an absolute folder other than the root is needed",
              static_cast<const char*>(settings.folder));
    return;
  }
  CString cutOff = CutOffDay(settings.retentionDays);
  CStringList names(10);
  ListFolder(root, names);
  while (!names.IsEmpty()) {
    CString name = names.RemoveHead();
    if (IsDayName(name) && strcmp(name, cutOff) < 0)
      VFSRemoveDirectory(root + name, 1, 0, m_removalStop, nullptr, nullptr);
  }
}

CString CScavenger::CutOffDay(long days) {
  CDateTime now;
  now.GetCurrentTime();
  CDateTime cutOff = now - COleDateTimeSpan(days, 0, 0, 0);
  if (cutOff.GetYear() < kFirstFourDigitYear) return kEarliestCutOff;
  return cutOff.Format("%Y%m%d");
}

bool CScavenger::IsDayName(const char* name) {
  if (strlen(name) != size_t(kDayNameLength)) return false;
  for (int i = 0; i < kDayNameLength; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

CString CScavenger::UsableRoot(const CString& folder) {
  if (folder.IsEmpty() || folder[0] != '/') return CString();
  // "//", "/tmp/.." or a link to "/" name the root as well.
  char resolved[PATH_MAX];
  if (realpath(folder, resolved) && strcmp(resolved, "/") == 0) return CString();
  if (folder.SpanIncluding("/") == folder) return CString();
  CString root = folder;
  AppendTrailingBackslash(root);
  return root;
}
