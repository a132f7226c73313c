/*
 * Builds the output of the info command, in words or as JSON. For each file printInfo first tries
 * it as a DCX file, then has the plug-in inspect it, and passes the report to jsonLine or
 * textLine. A layout the plug-in does not open arrives as a LayoutNotRead and still gets a line
 * from its header facts; any other ToolError gives only a message. The line builders return text
 * without a newline, which printInfo adds.
 */
#include "tool/info.h"

#include <cstdio>
#include <optional>

#include "tool/dcx.h"

#include "tool/files/quoted_name.h"
#include "tool/files/standard_streams.h"
#include "tool/files/utf8.h"

namespace pcxtool {
namespace {

// Alpha is tested first, so a picture with alpha is "rgba" whatever its colour type.
const char* colourName(uint32_t colorType, bool alpha) {
    if (alpha) return "rgba";
    switch (colorType) {
        case ColorRgb: return "rgb";
        case ColorIndexed: return "indexed";
        case ColorGray: return "gray";
        default: return "unknown";
    }
}

}  // namespace

// A JSON string; a byte that is not part of well-formed UTF-8 (file names may hold any bytes)
// becomes U+FFFD, so every line stays valid JSON.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8SequenceAt(s, i);
        if (n == 0) {
            out += "\\ufffd";
            i++;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            i++;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            i++;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out + "\"";
}

namespace {

// What a line adds for a file the plug-in declines and pcxtool read itself.
std::string readByText(const PcxReport& r, const std::string& text) { return r.readByTool.empty() ? "" : text; }

// The leading comma means a field can only follow another member: field("width", 64) gives
// ,"width":64. The key is not escaped, so pass plain literals.
std::string field(const char* key, int64_t v) { return std::string(",\"") + key + "\":" + std::to_string(v); }

// An indexed file's palette as a list of [red, green, blue]; nothing for other files.
std::string jsonPalette(const std::vector<Colour>& palette) {
    // With no entries the key is left out altogether, not written as an empty list.
    if (palette.empty()) return {};
    std::string out = ",\"palette\":[";
    for (size_t k = 0; k < palette.size(); k++) {
        const Colour& c = palette[k];
        // The comma goes before each entry but the first: black and white give
        // ,"palette":[[0,0,0],[255,255,255]].
        out += k ? ",[" : "[";
        out += std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "]";
    }
    return out + "]";
}

}  // namespace

// "file" comes first without a comma; every later part brings its own, so the optional ones can be
// empty strings. A missing palette is reported inside the object here, whereas the text form
// leaves that to printInfo.
std::string jsonLine(const std::string& file, const PcxReport& r) {
    const HeaderFacts& h = r.header;
    return "{\"file\":" + jsonString(file) + field("width", r.width) + field("height", r.height) +
           field("depth", r.depth) + ",\"colorType\":" + jsonString(colourName(r.colorType, r.alpha)) +
           field("paletteCount", r.paletteCount) + jsonPalette(r.palette) + field("xdpi", r.xdpi) + field("ydpi", r.ydpi) +
           field("lineBytes", r.lineBytes) + field("version", h.version) + field("bitsPerPixel", h.bitsPerPixel) +
           field("planes", h.planes) + field("encoding", h.encoding) +
           (h.paletteMissing ? std::string(",\"warning\":") + jsonString(kPaletteMissingWarning) : std::string()) +
           readByText(r, ",\"readBy\":\"pcxtool\"") + "}";
}

// A file the plug-in does not open for its layout: what the header says, and the refusal.
std::string jsonRefusal(const std::string& file, const LayoutNotRead& e) {
    const HeaderFacts& h = e.header;
    return "{\"file\":" + jsonString(file) + field("width", h.width) + field("height", h.height) +
           field("version", h.version) + field("bitsPerPixel", h.bitsPerPixel) + field("planes", h.planes) +
           field("encoding", h.encoding) + ",\"error\":" + jsonString(e.what()) + "}";
}

namespace {

// For example "version 5, 8 bits x 3 planes, encoding 1 (run-length)"; an encoding other than 0 or
// 1 is shown as its number alone.
std::string headerText(const HeaderFacts& h) {
    return "version " + std::to_string(h.version) + ", " + std::to_string(h.bitsPerPixel) +
           (h.bitsPerPixel == 1 ? " bit x " : " bits x ") + std::to_string(h.planes) +
           (h.planes == 1 ? " plane" : " planes") + ", encoding " + std::to_string(h.encoding) +
           (h.encoding == 1 ? " (run-length)" : h.encoding == 0 ? " (none)" : "");
}

}  // namespace

std::string textLine(const std::string& file, const PcxReport& r) {
    const HeaderFacts& h = r.header;
    std::string line = quotedName(file) + ": " + std::to_string(r.width) + " x " + std::to_string(r.height) + ", " +
                       colourName(r.colorType, r.alpha) + ", " + std::to_string(r.depth) + "-bit";
    if (r.paletteCount) line += ", " + std::to_string(r.paletteCount) + "-entry palette";
    line += ", " + std::to_string(r.xdpi) + " x " + std::to_string(r.ydpi) + " dpi, " + std::to_string(r.lineBytes) +
            " bytes a line; header: " + headerText(h);
    return line + readByText(r, "; read by pcxtool: " + r.readByTool);
}

std::string refusalTextLine(const std::string& file, const LayoutNotRead& e) {
    const HeaderFacts& h = e.header;
    return quotedName(file) + ": " + std::to_string(h.width) + " x " + std::to_string(h.height) + "; header: " + headerText(h) +
           "; " + e.what();
}

namespace {

// The lines of a DCX file, when the file is one.
std::optional<bool> printedAsDcx(const Plugin& plugin, const std::string& file, bool json) {
    // Three outcomes: empty when the file is not DCX and the caller must inspect it, else whether
    // printDcxInfo succeeded. Nothing is caught here, so errors reach printInfo's handlers.
    std::optional<DcxFile> dcx = readDcxFile(file);
    if (!dcx) return std::nullopt;
    return printDcxInfo(plugin, file, *dcx, json);
}

}  // namespace

bool printInfo(const Plugin& plugin, const std::vector<std::string>& files, bool json) {
    bool allRead = true;
    for (const std::string& file : files) {
        // The try sits inside the loop, so one failing file does not keep the later ones from
        // being reported.
        try {
            // This tests whether a value is present, not the value: a DCX file that yields false
            // still enters and is not inspected again as a PCX.
            if (std::optional<bool> allPages = printedAsDcx(plugin, file, json)) {
                allRead = allRead && *allPages;
                continue;
            }
            PcxReport report = plugin.inspect(file);
            std::printf("%s\n", (json ? jsonLine(file, report) : textLine(file, report)).c_str());
            if (!json && report.header.paletteMissing) {
                // Standard output is flushed first so that the file's line comes before its
                // warning when both streams go to the same place.
                flushStandardOutput();
                std::fprintf(stderr, "pcxtool: %s: warning: %s\n", quotedName(file).c_str(), kPaletteMissingWarning);
            }
        } catch (const LayoutNotRead& e) {
            // Not an error of the file: the header is reported, then why it is not read.
            allRead = false;
            if (json)
                std::printf("%s\n", jsonRefusal(file, e).c_str());
            else
                std::printf("%s\n", refusalTextLine(file, e).c_str());
        } catch (const ToolError& e) {
            allRead = false;
            if (json) {
                // In JSON the failure goes to standard output, so a reader of that stream still
                // finds an object for this file.
                std::printf("{\"file\":%s,\"error\":%s}\n", jsonString(file).c_str(), jsonString(e.what()).c_str());
            } else {
                flushStandardOutput();
                std::fprintf(stderr, "pcxtool: %s: %s\n", quotedName(file).c_str(), e.what());
            }
        }
    }
    flushStandardOutput();
    return allRead;
}

}  // namespace pcxtool
