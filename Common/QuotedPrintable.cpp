/*
 * Writes the quoted-printable soft line break into the caller's buffer, which needs three free
 * bytes at pos.
 */
#include "Common/QuotedPrintable.h"

#include "CommonL/Log.h"

void AppendQuotedPrintableLineBreak(char* buffer, int& pos) {
  buffer[pos++] = '=';
  buffer[pos++] = '\r';
  buffer[pos++] = '\n';
}

void QuotedPrintableEncode(CString& source, CString& target) { LOG_ERROR("Not Implemented"); }

void QuotedPrintableDecode(CString& source, CString& target) { LOG_ERROR("Not Implemented"); }
