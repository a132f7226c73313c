/*
 * Finds the test data folder and loads binary PPM pictures into memory. The reader takes width,
 * height and maxval from the header one after another through a helper that moves a shared
 * position along, then copies the pixel bytes from where that position ends.
 */
#include "tests/support/images.h"

#include <cstdio>
#include <cstdlib>

#include "testhost/testhost.h"

namespace testsupport {

std::string testDataDir() {
    const char* env = std::getenv("QIVPCX_TEST_DATA");
    // A variable that is set but empty counts as unset, and the path compiled in is used.
    return env && *env ? std::string(env) : std::string(QIVPCX_TEST_DATA);
}

namespace {
// Skips whitespace and comments, then reads one decimal number.
bool ppmNumber(const std::vector<uint8_t>& b, size_t& i, uint32_t& v) {
    for (;;) {
        while (i < b.size() && (b[i] == ' ' || b[i] == '\n' || b[i] == '\r' || b[i] == '\t')) i++;
        if (i < b.size() && b[i] == '#') {
            while (i < b.size() && b[i] != '\n') i++;
            continue;
        }
        break;
    }
    // On failure v keeps its old value, though i has already moved.
    if (i >= b.size() || b[i] < '0' || b[i] > '9') return false;
    v = 0;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9') v = v * 10 + (b[i++] - '0');
    return true;
}
}  // namespace

bool readPpm(const std::string& path, RgbImage& out) {
    bool ok = false;
    std::vector<uint8_t> b = testhost::readFileBytes(path, &ok);
    if (!ok || b.size() < 2 || b[0] != 'P' || b[1] != '6') return false;
    size_t i = 2;
    uint32_t maxval = 0;
    if (!ppmNumber(b, i, out.width) || !ppmNumber(b, i, out.height) || !ppmNumber(b, i, maxval)) return false;
    if (maxval != 255) return false;
    i++;  // the single whitespace byte after maxval
    // Widened to size_t first, so the product is not computed in 32 bits.
    size_t need = size_t{out.width} * out.height * 3;
    if (b.size() < i + need) return false;
    out.rgb.assign(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + need));
    return true;
}

}  // namespace testsupport
