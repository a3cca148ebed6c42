// The Content-Range of a partial answer, read on its own: only a text that says exactly where its
// bytes belong is taken.
#include "app/content_range.h"

#include <gtest/gtest.h>

namespace {

TEST(ContentRange, OnlyAFormThatSaysWhereItsBytesBelongIsTaken) {
    struct Case {
        const char* value;
        bool taken;
        ULONGLONG first = 0, last = 0, total = 0;
        bool totalKnown = false;
    };
    const Case cases[] = {
        {"bytes 0-99/100", true, 0, 99, 100, true},
        {"bytes 5-5/*", true, 5, 5, 0, false},
        {"BYTES 1-2/3", true, 1, 2, 3, true},
        {"  bytes\t 10-19/20 \r\n", true, 10, 19, 20, true},
        {"bytes 0-2147483647/2147483648", true, 0, 2147483647, 2147483648ull, true},
        {"bytes 0-18446744073709551614/18446744073709551615", true, 0, 18446744073709551614ull,
         18446744073709551615ull, true},
        {"0-99/100", false},          // no unit
        {"bits 0-99/100", false},     // another unit
        {"bytes0-99/100", false},     // nothing between the unit and the range
        {"bytes=0-99/100", false},    // a request's form
        {"bytes 9-5/100", false},     // last before first
        {"bytes 0-100/100", false},   // last at or past the total
        {"bytes */100", false},       // an unsatisfied range names no bytes
        {"bytes 0 - 99/100", false},  // blanks inside
        {"bytes 0-99 /100", false},
        {"bytes 0-99/ 100", false},
        {"bytes -1-99/100", false},  // a sign
        {"bytes 0-99", false},       // no total
        {"bytes 0-99/", false},
        {"bytes 0-99/100abc", false},  // garbage after
        {"bytes 0-99/100 x", false},
        {"bytes 0-99/*x", false},
        {"bytes 0-99/abc", false},                  // a total that is not one
        {"bytes 0-18446744073709551616/*", false},  // beyond 64 bits
        {"bytes 99999999999999999999-1/*", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ContentRange range;
        range.ullFirst = 7;
        ASSERT_EQ(c.taken, ParseContentRange(c.value, &range));
        if (!c.taken) {
            EXPECT_EQ(7u, range.ullFirst) << "a refused text leaves the result alone";
            continue;
        }
        EXPECT_EQ(c.first, range.ullFirst);
        EXPECT_EQ(c.last, range.ullLast);
        EXPECT_EQ(c.totalKnown, range.bTotalKnown);
        if (c.totalKnown) {
            EXPECT_EQ(c.total, range.ullTotal);
        }
    }
    EXPECT_FALSE(ParseContentRange(nullptr, nullptr));
}

}  // namespace
