// The recorder's text form of a broken-down time.
#pragma once

#include <time.h>

#include <string>

// "YYYY-MM-DD hh:mm:ss".
std::string DateTimeText(const struct tm& fields);
