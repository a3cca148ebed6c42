// A screenshot of the view read back from its PNG file, pixel by pixel.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace apptest {

// A screenshot as the view rendered it: 8-bit RGB or RGBA PNG, not interlaced.
struct Picture {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;
    COLORREF At(int x, int y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    // The pixels of `r` (a rectangle of the picture) that satisfy `test`.
    int Count(const RECT& r, const std::function<bool(COLORREF)>& test) const {
        int n = 0;
        for (int y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, height); ++y)
            for (int x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, width); ++x)
                n += test(At(x, y)) ? 1 : 0;
        return n;
    }
};

// Decodes `file`, the bytes of a PNG file; false for anything but the view's own form.
bool DecodePng(const std::string& file, Picture* out);

}  // namespace apptest
