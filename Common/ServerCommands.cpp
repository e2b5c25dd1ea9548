#include <cstring>

#include "Common/FastRequest.h"
#include "CommonL/Log.h"

namespace {

// The last entry names no command: CommandEnum never matches it.
constexpr long kInvalidRequest = CFastRequest::COMMAND_COUNT - 1;

bool IsCommand(long command) { return command >= 0 && command < CFastRequest::COMMAND_COUNT; }

}  // namespace

const char* const CFastRequest::c_lpszCommand[COMMAND_COUNT] = {
    "Login", "CheckServer", "GetServerSettings", "SetServerSettings",  // 0
    "StartStopChannelRecording", "GetCameraNames", "GetCameraNamesForSearch", "GetCameraNamesForService",  // 4
    "SearchFootage", "GetPlaybackIndexList", "GetPlaybackFrame", "SystemReboot",  // 8
    "GetUserList", "SetUserList", "SearchPOS", "LivePOS",  // 12
    "POSSearchCriteriaRegisters", "POSSearchCriteriaItems", "POSSearchCriteriaValues", "FindFrameFromTime",  // 16
    "AdjustClientQuality", "AdjustClientSize", "GetInfoforHMonitor", "HMGetServerList",  // 20
    "HMSetServerList", "HMGetUserList", "HMSetUserList", "HMLogin",  // 24
    "HMGetEmailList", "HMSetEmailList", "HMGetSettings", "HMSetSettings",  // 28
    "HMGetCurrentData", "AdjustRecordingToMaxIPS", "AdjustRecordingToDefaultIPS", "GetCameraInfo",  // 32
    "SetCameraInfo", "HMGetServerLog", "EnhanceImage", "GetPatternNames",  // 36
    "GetPresetNames", "GotoPreset", "RunPattern", "SendMenuCommand",  // 40
    "SetPreset", "StartPattern", "StartPTZIF", "StopPattern",  // 44
    "StopPTZIF", "GetCameraType", "ServerAlarm", "StartSequence",  // 48
    "ModifySequence", "StopSequence", "RunSequence", "GetSequenceNames",  // 52
    "ProcessSchedule", "AnalogOutput", "AccessControl", "OSD",  // 56
    "GetRegisterInfo", "SetRegisterInfo", "IntegrityCommand", "POSGetActiveRegisters",  // 60
    "AutoLoginAuth", "GetPortSettings", "eSelectLayout", "eSelectPage",  // 64
    "SendKeypadCommand", "GotoMatrixCamera", "HMGetServerSettings", "HardwareInfo",  // 68
    "GetRelayStatus", "SetRelay", "UnRegisterModule", "GetPTZTourPresets",  // 72
    "SetPTZTour", "GetPTZTourDwells", "GetNumPTZTourPresets", "RunPTZTour",  // 76
    "StopPTZTour", "HMComPorts", "HMExecuteMatrixFailover", "HMRestoreMatrixFailover",  // 80
    "HMIgnoreMatrixFailover", "RemotePlaybackCommand", "HMClientAckDvrErr", "SearchAudio",  // 84
    "HMTestEmailSettings", "GetAudioInfo", "ExportAuditingRequired", "RemoteExportAudit",  // 88
    "FindFile", "ServerMotionTrigger", "HMCheckRegistration", "HMTurnAlertsOnOff",  // 92
    "HMGetAlertsOnOff", "HMMatrixPing", "GetTimeStamp", "GetPOSPriorityCameras",  // 96
    "SyncTime", "HMPollDVR", "GetPTZState", "CompressedRequest",  // 100
    "RunJob", "KillJob", "GetJobs", "OpenNotificationChannel",  // 104
    "AcknowledgeJob", "GetQueries", "GetQueryColumns", "ExecuteQuery",  // 108
    "CloseChannelFile", "AnalogMux", "GetPeopleCountInfo", "ServerLoiteringAlarm",  // 112
    "AlarmCustomText", "ForceRecord", "ForceAudioRecord", "GetStatisticsInfo",  // 116
    "GetAlarmsInfo", "GetCameraFromRegister", "TestAnalyticsServer", "GetVASettings",  // 120
    "GetPOSMappings", "GetQTNUserGroup", "SetQTNUserGroup", "QBWCommon",  // 124
    "QPOSCommon", "SetDVRAnalytics", "GetIPCameraSettings", "GetPOSInfo",  // 128
    "GetSettingsChangeTime", "ExternalAlarm", "SrvAlarmCommon", "SetAux",  // 132
    "ClearAux", "QTNCommand", "RodiZoroCommand", "ExecuteLocalDatabaseQuery",  // 136
    "ClearAcknowledgeableErrors", "TimeLine", "GetCameraControlCapabilities", "TagFootageCommand",  // 140
    "UserAuditCommand", "ExportCommand", "GetFaceInfo", "QRLUpdateCheck",  // 144
    "GetPOSData", "GetIPCameraList", "GetOtherData", "ExitApp",  // 148
    "GetExportDataSizeIndex", "BandwidthTest", "GetInstalledProductList", "ExternalAnalytics",  // 152
    "WebBrowser", "GetMultiView", "CloseMultiView", "GetMotionAlarmedCams",  // 156
    "GetAuxCmdNames", "SetAuxEx", "EmailCommand", "MarkedFootageCommand",  // 160
    "AudioStreaming", "SetAudioSensitivity", "AuditLogCommand", "PingServer",  // 164
    "RemoteServerSettingsCommand", "FootageStatsCommand", "ThumbImageCommand", "ThumbIndexCommand",  // 168
    "SystemHealth", "SetAnalyticsMode", "ConfigureAudioAnalytics", "GetDIType",  // 172
    "SetDIType", "GetPrimaryNetworkConnection", "SetPrimaryNetworkConnection", "ServiceNowCommand",  // 176
    "InvalidRequest",  // 180
};

long CFastRequest::CommandEnum(const char* name) {
  for (long command = 0; name && command < kInvalidRequest; ++command)
    if (strcmp(c_lpszCommand[command], name) == 0) return command;
  QUORL_IGNORED_ASSERT();
  return 0;
}

const char* CFastRequest::CommandString(long command) {
  if (IsCommand(command)) return c_lpszCommand[command];
  QUORL_IGNORED_ASSERT();
  return "";
}

void CFastRequest::ServerCommand(long command) {
  Deinitialize();
  m_nCommand = command;
  if (!IsCommand(command)) return QUORL_IGNORED_ASSERT();
  AddParam("Command", c_lpszCommand[command]);
}
