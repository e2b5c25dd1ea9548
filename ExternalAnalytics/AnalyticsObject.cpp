#include "ExternalAnalytics/AnalyticsObject.h"

#include "Common/FastRequest.h"

AnalyticsObject::AnalyticsObject(const RECT& rect, int scaleWidth, int scaleHeight, unsigned colour)
    : m_rect(rect), m_scaleWidth(scaleWidth), m_scaleHeight(scaleHeight), m_colour(colour) {}

void AnalyticsObject::AddToRequest(CFastRequest& request) const {
  request.AddParam("Top", static_cast<long>(m_rect.top));
  request.AddParam("Left", static_cast<long>(m_rect.left));
  request.AddParam("Bottom", static_cast<long>(m_rect.bottom));
  request.AddParam("Right", static_cast<long>(m_rect.right));
  request.AddParam("ScaleWidth", static_cast<long>(m_scaleWidth));
  request.AddParam("ScaleHeight", static_cast<long>(m_scaleHeight));
}
