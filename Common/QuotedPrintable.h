// Quoted-printable: only the soft line break is in use; the whole-text
// conversions exist for their callers but are not implemented.
#pragma once

#include "CommonL/CString.h"

// Writes "=" CR LF at pos and advances pos by 3.
void AppendQuotedPrintableLineBreak(char* buffer, int& pos);

// Log "Not Implemented" and leave both strings unchanged.
void QuotedPrintableEncode(CString& source, CString& target);
void QuotedPrintableDecode(CString& source, CString& target);
