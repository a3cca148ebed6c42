/*
 * Parses a Content-Range value by walking one pointer through it: leading blanks, the unit
 * compared letter by letter after lower-casing, at least one blank, two numbers around a dash, a
 * slash, then a total or an asterisk, and at the end only blanks or line ends.
 */
#include "app/content_range.h"

#include <cctype>

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Decimal digits at *pAt, at least one, that fit 64 bits; *pAt moves past them.
bool ReadNumber(const char** pAt, ULONGLONG* pValue) {
    const char* at = *pAt;
    ULONGLONG value = 0;
    if (!std::isdigit(static_cast<unsigned char>(*at)))
        return false;
    for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
        const unsigned digit = static_cast<unsigned>(*at - '0');
        // Multiplying by 10 and adding the digit stays within 64 bits exactly when value is at
        // most (max - digit) / 10. For 18446744073709551615, the last digit 5 meets value
        // 1844674407370955161, which passes; one more digit fails.
        if (value > (~0ull - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *pAt = at;
    *pValue = value;
    return true;
}
}  // namespace

bool ParseContentRange(const char* value, ContentRange* pRange) {
    if (value == nullptr)
        return false;
    const char* at = value;
    while (IsBlank(*at))
        ++at;
    static const char kUnit[] = "bytes";
    // Comparing each lower-cased character with the lower-case unit lets "Bytes" and "BYTES" pass.
    for (const char* unit = kUnit; *unit != '\0'; ++unit, ++at) {
        if (std::tolower(static_cast<unsigned char>(*at)) != *unit)
            return false;
    }
    if (!IsBlank(*at))
        return false;
    while (IsBlank(*at))
        ++at;
    ContentRange range;
    if (!ReadNumber(&at, &range.ullFirst) || *at++ != '-' || !ReadNumber(&at, &range.ullLast) ||
        *at++ != '/')
        return false;
    if (*at == '*') {
        ++at;
    } else {
        if (!ReadNumber(&at, &range.ullTotal))
            return false;
        range.bTotalKnown = true;
    }
    while (IsBlank(*at) || *at == '\r' || *at == '\n')
        ++at;
    // A text such as "bytes 0-99/100" is accepted, while "bytes 0-100/100" is refused because LAST
    // must lie below a known TOTAL.
    if (*at != '\0' || range.ullLast < range.ullFirst ||
        (range.bTotalKnown && range.ullLast >= range.ullTotal))
        return false;
    *pRange = range;
    return true;
}
