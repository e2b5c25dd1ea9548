#include "ExternalAnalytics/AnalyticsObject.h"

AnalyticsObject::AnalyticsObject(const RECT& rect, int scaleWidth, int scaleHeight, unsigned colour)
    : m_rect(rect), m_scaleWidth(scaleWidth), m_scaleHeight(scaleHeight), m_colour(colour) {}
