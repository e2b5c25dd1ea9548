// The recorder's record text: parse (decrypting a "DRXB640" text), walk every
// record and field, search, edit a field in place and cut records out.
#include <cstdlib>
#include <cstring>
#include <string>

#include "Common/CheckedMemory.h"
#include "Common/FastParser.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strlen(text.c_str()));  // the parser reads C strings
  CFastParser parser;
  parser.SetData(text.c_str());
  if (!parser.EndData()) return 0;
  free(parser.GetData());
  CString value, name;
  char small[8];
  for (long column = 0; parser.GetFieldName(column, name); ++column) {
    for (parser.MoveFirst(); !parser.IsEOF(); parser.MoveNext()) {
      parser.GetField(column, value);
      parser.GetField(name, small, sizeof small);
      parser.GetLongField(name, 0);
      parser.GetDoubleField(name, 0);
      parser.GetBoolField(name, 0);
    }
  }
  parser.MoveLast();
  parser.MovePrevious();
  parser.GetField("Command", value);
  parser.FindRecord("Command", "Alarm", 1, 1);
  parser.MoveFirst();
  parser.SetField("Result", "a longer value than most fields hold");
  if (char* row = parser.GetRowData(1)) Free(row);
  long records = parser.GetRecordCount();
  parser.GetLength(0, -1);
  if (records > 1) parser.Excise(0, 0);
  parser.GetData(value);
  return 0;
}
