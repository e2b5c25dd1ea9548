// Decimal numbers in RTSP and SDP text ("npt=12.5-", "Scale: 1.0"), read and
// written with '.' whatever the process's locale says.
#pragma once

#include <cstddef>
#include <string>

// Parses a decimal number that fills [text, text + length) exactly; false on
// anything else (empty, trailing characters, out of range).
bool ParseDecimal(const char* text, size_t length, double& value);
// Parses the longest decimal number at the start of text; returns the
// characters used (0 when there is none).
size_t ParseDecimalPrefix(const char* text, size_t length, double& value);
// Shortest form with at most `decimals` digits after the point ("1", "12.5").
std::string FormatDecimal(double value, int decimals = 3);
