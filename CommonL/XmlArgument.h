// Null texts handed to the DOM layer are a caller's fault; pugixml would
// dereference them, so they are logged as a failed precondition and the call
// answers as if the value were absent.
#pragma once

#include "CommonL/Log.h"

#define XML_REQUIRE_TEXT(text, failure) \
  do {                                  \
    if (!(text)) {                      \
      QUORL_IGNORED_ASSERT();           \
      return failure;                   \
    }                                   \
  } while (0)
