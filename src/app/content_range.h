// The Content-Range of a partial answer: where its bytes belong in the file.
#pragma once

#include "platform/base/types.h"

struct ContentRange {
    ULONGLONG ullFirst = 0;
    ULONGLONG ullLast = 0;
    ULONGLONG ullTotal = 0;  // valid when bTotalKnown
    bool bTotalKnown = false;
};

// "bytes FIRST-LAST/TOTAL" or "bytes FIRST-LAST/*" (the unit in any case, blanks around the
// value and after the unit only). False for any other text, for LAST below FIRST, for LAST not
// below a known TOTAL and for numbers beyond 64 bits: such an answer does not say where its
// bytes belong.
bool ParseContentRange(const char* value, ContentRange* pRange);
