#include "tool/info.h"

#include <cstdio>

namespace pcxtool {
namespace {

const char* colourName(uint32_t colorType) {
    switch (colorType) {
        case ColorRgb: return "rgb";
        case ColorIndexed: return "indexed";
        case ColorGray: return "gray";
        default: return "unknown";
    }
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string jsonLine(const std::string& file, const PcxReport& r) {
    const HeaderFacts& h = r.header;
    auto field = [](const char* key, uint32_t v) { return std::string(",\"") + key + "\":" + std::to_string(v); };
    return "{\"file\":" + jsonString(file) + field("width", r.width) + field("height", r.height) +
           field("depth", r.depth) + ",\"colorType\":" + jsonString(colourName(r.colorType)) +
           field("paletteCount", r.paletteCount) + field("xdpi", r.xdpi) + field("ydpi", r.ydpi) +
           field("lineBytes", r.lineBytes) + field("version", h.version) + field("bitsPerPixel", h.bitsPerPixel) +
           field("planes", h.planes) + field("encoding", h.encoding) + "}";
}

std::string textLine(const std::string& file, const PcxReport& r) {
    const HeaderFacts& h = r.header;
    std::string line = file + ": " + std::to_string(r.width) + " x " + std::to_string(r.height) + ", " +
                       colourName(r.colorType) + ", " + std::to_string(r.depth) + "-bit";
    if (r.paletteCount) line += ", " + std::to_string(r.paletteCount) + "-entry palette";
    line += ", " + std::to_string(r.xdpi) + " x " + std::to_string(r.ydpi) + " dpi, " + std::to_string(r.lineBytes) +
            " bytes a line; header: version " + std::to_string(h.version) + ", " + std::to_string(h.bitsPerPixel) +
            (h.bitsPerPixel == 1 ? " bit x " : " bits x ") + std::to_string(h.planes) +
            (h.planes == 1 ? " plane" : " planes") + ", encoding " + std::to_string(h.encoding) +
            (h.encoding == 1 ? " (run-length)" : h.encoding == 0 ? " (none)" : "");
    return line;
}

}  // namespace

bool printInfo(const Plugin& plugin, const std::vector<std::string>& files, bool json) {
    bool allRead = true;
    for (const std::string& file : files) {
        try {
            PcxReport report = plugin.inspect(file);
            std::printf("%s\n", (json ? jsonLine(file, report) : textLine(file, report)).c_str());
        } catch (const ToolError& e) {
            allRead = false;
            if (json) {
                std::printf("{\"file\":%s,\"error\":%s}\n", jsonString(file).c_str(), jsonString(e.what()).c_str());
            } else {
                std::fflush(stdout);
                std::fprintf(stderr, "pcxtool: %s: %s\n", file.c_str(), e.what());
            }
        }
    }
    std::fflush(stdout);
    return allRead;
}

}  // namespace pcxtool
