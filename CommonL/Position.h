// Opaque positions into the lists and maps: a position designates one node or
// entry; NULL means there is none.
#pragma once

#include <cstdint>

struct __POSITION {};
typedef __POSITION* POSITION;

// Where a map iteration starts (all bits set), distinct from every entry.
#define BEFORE_START_POSITION ((POSITION)(intptr_t)-1)
