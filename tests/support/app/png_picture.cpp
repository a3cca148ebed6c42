/*
 * Decodes an 8-bit, non-interlaced RGB or RGBA PNG into a Picture of COLORREF pixels. DecodePng
 * walks the chunks, takes the size and format from IHDR, joins every IDAT and inflates them with
 * zlib. It then undoes each row's filter and drops any alpha.
 */
#include "support/app/png_picture.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

namespace apptest {

namespace {

// Reads four bytes, most significant first; the caller keeps at + 4 within `s`.
uint32_t BigEndian(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

}  // namespace

bool DecodePng(const std::string& file, Picture* out) {
    // Only bytes 1 to 3 of the signature are checked.
    if (file.size() < 8 || file.compare(1, 3, "PNG") != 0)
        return false;
    int channels = 0;
    std::string packed;
    // Each chunk is length, type, data and CRC, so it takes 12 bytes beyond its data; the CRC is
    // not checked.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = BigEndian(file, at);
        const std::string type = file.substr(at + 4, 4);
        if (at + 12 + length > file.size())
            return false;
        const std::string data = file.substr(at + 8, length);
        if (type == "IHDR") {
            out->width = static_cast<int>(BigEndian(data, 0));
            out->height = static_cast<int>(BigEndian(data, 4));
            const int depth = static_cast<unsigned char>(data[8]);
            const int colourType = static_cast<unsigned char>(data[9]);
            // Colour type 2 gives 3 channels and type 6 gives 4; any other type gives 0 and is
            // rejected.
            channels = colourType == 2 ? 3 : colourType == 6 ? 4 : 0;
            if (depth != 8 || channels == 0 || data[12] != 0)
                return false;
        } else if (type == "IDAT") {
            packed += data;
        }
        at += 12 + length;
    }
    const size_t rowBytes = static_cast<size_t>(out->width) * static_cast<size_t>(channels);
    // Each row starts with a filter byte; for example, a 2×2 RGB image has rowBytes 6 and 14 raw
    // bytes.
    std::vector<unsigned char> raw((rowBytes + 1) * static_cast<size_t>(out->height));
    uLongf rawSize = raw.size();
    // Channels is checked again here for a file with no IHDR. The inflated size must match
    // exactly.
    if (channels == 0 ||
        uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(packed.data()),
                   packed.size()) != Z_OK ||
        rawSize != raw.size()) {
        return false;
    }
    // `previous` starts at zero, so the first row's upper neighbours count as 0.
    std::vector<unsigned char> previous(rowBytes, 0), row(rowBytes);
    out->pixels.clear();
    for (int y = 0; y < out->height; ++y) {
        const unsigned char* in = &raw[static_cast<size_t>(y) * (rowBytes + 1)];
        const int filter = in[0];
        for (size_t i = 0; i < rowBytes; ++i) {
            // `a` is the byte to the left, `b` the one above and `c` the one above-left; bytes
            // beyond the left edge count as 0.
            const int a = i >= static_cast<size_t>(channels) ? row[i - channels] : 0;
            const int b = previous[i];
            const int c = i >= static_cast<size_t>(channels) ? previous[i - channels] : 0;
            int predictor = 0;
            switch (filter) {
                case 1:
                    predictor = a;
                    break;
                case 2:
                    predictor = b;
                    break;
                case 3:
                    // Integer division rounds down; for example, a = 3 and b = 4 predict 3.
                    predictor = (a + b) / 2;
                    break;
                case 4: {
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                              pc = std::abs(p - c);
                    // For example, a = 10, b = 20 and c = 15 give p = 15 and distances 5, 5 and 0,
                    // so the predictor is c.
                    predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                // Filter 0 and any unknown value add nothing.
                default:
                    break;
            }
            // The cast wraps the sum modulo 256, as the filters require.
            row[i] = static_cast<unsigned char>(in[1 + i] + predictor);
        }
        for (int x = 0; x < out->width; ++x) {
            const unsigned char* p = &row[static_cast<size_t>(x) * static_cast<size_t>(channels)];
            out->pixels.push_back(RGB(p[0], p[1], p[2]));
        }
        // The swap makes the row just decoded the next row's upper neighbour.
        previous.swap(row);
    }
    return true;
}

}  // namespace apptest
