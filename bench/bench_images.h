// Images for the benchmark: host rows of every layout the plug-in reads, with photo-like content
// (smooth fields with noise, so runs are short and many values need an escape) or flat,
// screenshot-like content (a few colours in rectangles, with lines of text), and the PCX file
// that codes them, built here from the plain run-length encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_records.h"

namespace bench {

enum class Layout { Mono1, Packed4, Planar1x4, Palette8, Grey8, Rgb24 };
enum class Content { Photo, Flat };

const char* layoutName(Layout layout);
const char* contentName(Content content);

// The writer produces every layout but 1 bit x 4 planes.
bool writerProduces(Layout layout);

struct HostImage {
    Layout layout;
    uint32_t width = 0, height = 0;
    uint32_t rowBytes = 0;  // bytes of one host row: a byte a pixel, three for true colour
    std::vector<uint8_t> pixels;
    SourceDesc desc{};      // what a host hands BeginWrite for this image
};

HostImage makeHostImage(Layout layout, Content content, uint32_t width, uint32_t height);

// The PCX file of the image: header, coded scanlines, and the trailer for 8 bits in 1 plane.
std::vector<uint8_t> buildPcxFile(const HostImage& image);

// Pixels per row of the decoded form and the bytes a row of it takes.
uint64_t decodedRowBytes(const HostImage& image);

}  // namespace bench
