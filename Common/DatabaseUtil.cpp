/*
 * Wraps each single-field read of a shared record set in Guarded, which turns any exception into a
 * LogException report and a fixed fallback value. Named reads that fill a typed value go through
 * ReadNamed, which calls the matching CODBCRecordSet::GetRSField overload. Index reads call the
 * record set directly, or resolve the column name first. Some readers nest another reader, so the
 * inner read reports its own failure and the outer guard only sees what happens around it.
 */
#include "Common/DatabaseUtil.h"

#include <memory>

#include "CommonL/EventReport.h"
#include "CommonL/LastError.h"

namespace {

// The category passed to every LogException call in this file.
const unsigned short kDatabaseCategory = 3;

// Runs read; whatever it throws is reported under the database category, with
// the column name as extra text when one is given, and gives fallback.
template <typename T, typename Read>
T Guarded(T fallback, CString* columnName, Read read) {
  // Created before the try, so it is still alive while any catch block reports.
  CEventReport report(0);
  try {
    return read();
  } catch (_com_error& e) {
    LogException(&e, kDatabaseCategory, 0, columnName);
  } catch (CException* e) {
    LogException(e, kDatabaseCategory, 0, columnName);
  } catch (...) {
    // A catch-all has no exception object to hand over, so the thread's last error code is
    // reported instead.
    LogException(static_cast<unsigned>(GetLastError()), kDatabaseCategory, 0, columnName);
  }
  return fallback;
}

// What GetRSField reads into a value that starts as initial (which it keeps
// when there is no record set).
template <typename T>
T ReadNamed(CString& name, const CODBCRecordSet::Ptr& rs, T initial) {
  // The lambda captures by reference; value starts as initial, so a GetRSField that writes nothing
  // returns initial.
  return Guarded<T>(initial, &name, [&] {
    T value = initial;
    CODBCRecordSet::GetRSField(rs, name, value);
    return value;
  });
}

}  // namespace

CString& PrepSQL(CString& text) {
  // For example, O'Brien becomes O''Brien. The same reference is returned, so calls can be
  // chained.
  text.Replace("'", "''");
  return text;
}

CString PrepSQL(const char* text) {
  CString copy(text);
  return PrepSQL(copy);
}

// type starts at -1, so a column GetRSFieldType does not fill also gives -1.
long GetFieldType(CString name, const CODBCRecordSet::Ptr& rs) {
  return Guarded<long>(-1, nullptr, [&] {
    long type = -1;
    CODBCRecordSet::GetRSFieldType(rs, name, type);
    return type;
  });
}

CString GetFieldName(long index, const CODBCRecordSet::Ptr& rs) {
  // Without a record set, the result is empty and nothing is called.
  return Guarded<CString>(CString(), nullptr, [&] { return rs ? rs->GetFieldName(index) : CString(); });
}

CString GetFieldString(long index, const CODBCRecordSet::Ptr& rs) {
  return Guarded<CString>(CString(), nullptr, [&] {
    // The named overload has its own guard and reports its own failures, so this outer guard only
    // catches what GetFieldName throws.
    return rs ? GetFieldString(rs->GetFieldName(index), rs) : CString();
  });
}

CString GetFieldString(CString name, const CODBCRecordSet::Ptr& rs) {
  return Guarded<CString>(CString(), nullptr, [&] {
    char* text = nullptr;
    CODBCRecordSet::GetRSField(rs, name, text);
    // The caller owns the buffer GetRSField hands back. The unique_ptr frees it with delete[] when
    // the lambda returns or throws.
    std::unique_ptr<char[]> owned(text);
    return CString(text);
  });
}

CString GetFieldBinary(CString name, const CODBCRecordSet::Ptr& rs) {
  return Guarded<CString>(CString(), &name, [&] {
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    CString hex;
    // A failed read gives an empty string.
    if (!CODBCRecordSet::GetRSField(rs, name, bytes, length)) return hex;
    std::unique_ptr<unsigned char[]> owned(bytes);
    static const char kDigits[] = "0123456789ABCDEF";
    // Each byte becomes two digits: bytes 0x0A 0xFF give "0AFF".
    char* out = hex.GetBufferSetLength(static_cast<int>(length * 2));
    for (unsigned long i = 0; i < length; ++i) {
      out[2 * i] = kDigits[bytes[i] >> 4];
      out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    hex.ReleaseBuffer(static_cast<int>(length * 2));
    return hex;
  });
}

long GetFieldLong(CString name, const CODBCRecordSet::Ptr& rs) { return ReadNamed<long>(name, rs, 0); }

long GetFieldLong(long index, const CODBCRecordSet::Ptr& rs) {
  return Guarded<long>(0, nullptr, [&] { return rs ? rs->GetFieldLong(index) : 0L; });
}

double GetFieldDouble(CString name, const CODBCRecordSet::Ptr& rs) { return ReadNamed<double>(name, rs, 0); }

float GetFieldFloat(CString name, const CODBCRecordSet::Ptr& rs) {
  return static_cast<float>(GetFieldDouble(name, rs));
}

double GetFieldMoney(CString name, const CODBCRecordSet::Ptr& rs) { return GetFieldDouble(name, rs); }

int GetFieldBool(CString name, const CODBCRecordSet::Ptr& rs) {
  // Any non-zero value reads as 1.
  return Guarded<int>(0, &name, [&] { return GetFieldLong(name, rs) != 0 ? 1 : 0; });
}

int GetFieldBool(long index, const CODBCRecordSet::Ptr& rs) {
  return Guarded<int>(0, nullptr, [&] { return GetFieldLong(index, rs) != 0 ? 1 : 0; });
}

long GetFieldInt64(const char* name, const CODBCRecordSet::Ptr& rs, long defaultValue) {
  CString column(name);
  // A named copy is needed because ReadNamed takes a CString reference.
  return ReadNamed<long>(column, rs, defaultValue);
}

CDateTime GetFieldDateTime(CString name, const CODBCRecordSet::Ptr& rs) {
  // ms -1 is outside 0-999, so CDateTime replaces it with the current millisecond.
  return ReadNamed<CDateTime>(name, rs, CDateTime(1900, 1, 1, 0, 0, 0, -1));
}

int IsFieldNULL(CString name, const CODBCRecordSet::Ptr& rs) {
  // The fallback is 1, so a failed check reads as NULL.
  return Guarded<int>(1, &name, [&] {
    int isNull = 1;
    CODBCRecordSet::GetRSFieldNull(rs, name, isNull);
    return isNull;
  });
}

int IsFieldNULL(long index, const CODBCRecordSet::Ptr& rs) {
  return Guarded<int>(1, nullptr, [&] { return rs ? rs->GetFieldIsNull(index) : 1; });
}
