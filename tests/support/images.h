// Test images and files: the corpus folder, PPM references.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// tests/ in the source tree (corpus/, golden/ below it).
std::string testDataDir();

struct RgbImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // red, green, blue per pixel
};
// Binary PPM (P6, maxval 255); false when the file is missing or not such a PPM.
bool readPpm(const std::string& path, RgbImage& out);

}  // namespace testsupport
