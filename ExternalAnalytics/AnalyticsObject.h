// One overlay object the device reports: its box in the device's coordinate
// scale, a colour and the trail of points it has moved along.
#pragma once

#include "CommonL/WinTypes.h"
#include "ExternalAnalytics/PtrArray.h"

class CFastRequest;

class AnalyticsObject {
 public:
  AnalyticsObject(const RECT& rect, int scaleWidth, int scaleHeight, unsigned colour);

  void AddTrailPoint(int x, int y) { m_trail.Add(new POINT{x, y}); }

  const RECT& Rect() const { return m_rect; }
  int ScaleWidth() const { return m_scaleWidth; }
  int ScaleHeight() const { return m_scaleHeight; }
  unsigned Colour() const { return m_colour; }
  const CPtrArrayOf<POINT>& Trail() const { return m_trail; }
  // The box and its scale as the recorder's overlay request carries them.
  void AddToRequest(CFastRequest& request) const;

 private:
  RECT m_rect;
  int m_scaleWidth;
  int m_scaleHeight;
  unsigned m_colour;  // 0xRRGGBB
  CPtrArrayOf<POINT> m_trail;
};

// Locked access to a client's overlay objects (the video player reads them).
class AnalyticsMetaProvider {
 public:
  virtual CPtrArrayOf<AnalyticsObject>* LockAnalyticsObjects() = 0;
  virtual void UnlockAnalyticsObjects() = 0;

 protected:
  ~AnalyticsMetaProvider() = default;
};

// Holds a provider's object lock for a scope, released however the scope is
// left: an allocation failure between the two must not leave it held.
class AnalyticsObjectsLock {
 public:
  explicit AnalyticsObjectsLock(AnalyticsMetaProvider& provider)
      : m_provider(provider), m_objects(provider.LockAnalyticsObjects()) {}
  ~AnalyticsObjectsLock() { m_provider.UnlockAnalyticsObjects(); }
  AnalyticsObjectsLock(const AnalyticsObjectsLock&) = delete;
  AnalyticsObjectsLock& operator=(const AnalyticsObjectsLock&) = delete;
  CPtrArrayOf<AnalyticsObject>& Objects() { return *m_objects; }

 private:
  AnalyticsMetaProvider& m_provider;
  CPtrArrayOf<AnalyticsObject>* m_objects;
};
