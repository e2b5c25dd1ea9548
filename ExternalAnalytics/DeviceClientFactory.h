// Which device client serves which device type. Each device kind joins the
// table in DeviceClientFactory.cpp with one line.
#pragma once

class AnalyticsClient;

enum tagAnalyticsDeviceType : unsigned {
  AnalyticsDeviceVideoIQ = 0,
  AnalyticsDeviceUDPTech = 1,
  AnalyticsDeviceSenTechCrossPoint = 2,
  AnalyticsDeviceUDPTechPm = 3,
  AnalyticsDeviceCpro = 6,
  AnalyticsDeviceCproPm = 7,
};

typedef AnalyticsClient* (*DeviceClientMaker)(tagAnalyticsDeviceType type);

// A new device client with default settings, or NULL for a type that has no
// client in this build (logged when the type is a known one).
AnalyticsClient* CreateDeviceClient(tagAnalyticsDeviceType type);

// The maker the facade calls: CreateDeviceClient unless a test swapped in its
// own test devices.
DeviceClientMaker& GetDeviceClientMaker();
