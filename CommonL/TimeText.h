// The recorder's text form of a broken-down time.
#pragma once

#include <time.h>

#include <string>

// "YYYY-MM-DD hh:mm:ss".
std::string DateTimeText(const struct tm& fields);

// The local time of t in that form; empty when t has no local form.
std::string LocalDateTimeText(time_t t);

// Calendar fields (month 1-12) as a broken-down time; daylight saving left to
// mktime.
struct tm CalendarFields(int year, int month, int day, int hour, int minute, int second);
