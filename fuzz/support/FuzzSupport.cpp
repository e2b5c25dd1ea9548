#include "support/FuzzSupport.h"

#include "CommonL/Log.h"

namespace quorl_fuzz {

void QuietLog() {
  gRuntimeLogLevel = LOGLEVEL_ASSERT;
  g_bLogOutputToConsole = false;
}

}  // namespace quorl_fuzz
