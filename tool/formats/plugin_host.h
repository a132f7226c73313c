// pcxtool as a host of qivPcx.fll: finds and loads the plug-in (its platform library first) and
// does everything through the two exports and the instance's operation table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testhost/testhost.h"
#include "tool/formats/header_facts.h"
#include "tool/formats/picture.h"

namespace pcxtool {

// Where the plug-in is looked for: the --plugin path, else $PCXTOOL_PLUGIN, else beside the
// executable, else in the installed library folder. Throws ToolError naming what was tried.
std::string locatePlugin(const std::string& explicitPath);

// The warning for a file whose palette is missing, the same from info and decode.
constexpr const char* kPaletteMissingWarning =
    "the 256-colour palette is missing or damaged (no 0x0C 769 bytes from the end); the colours come from the "
    "file's last 768 bytes and may be wrong";

// A file whose layout the plug-in does not read; the header's facts are still there to report.
struct LayoutNotRead : ToolError {
    LayoutNotRead(const std::string& what, const HeaderFacts& facts) : ToolError(what), header(facts) {}
    HeaderFacts header;
};

// What the plug-in reports for an opened file, with the header's own facts.
struct PcxReport {
    uint32_t width = 0, height = 0, depth = 0, colorType = 0, paletteCount = 0;
    uint32_t xdpi = 0, ydpi = 0, lineBytes = 0;
    HeaderFacts header;
    std::vector<Colour> palette;  // indexed files: the entries the plug-in delivers
    // A file the plug-in declines that pcxtool read itself (tool/formats/declined_layouts.h): why,
    // such as "the plug-in declines 2 bits x 1 plane"; empty for a file the plug-in read.
    std::string readByTool;
    bool alpha = false;  // read by pcxtool as red, green, blue and alpha (colorType is then ColorRgb)
};

// A part of an input file, such as one page of a DCX file: the plug-in is shown these bytes
// alone, as a file of that size.
struct ByteRange {
    uint64_t offset = 0, size = 0;
};

// Takes a decoded image a band of rows at a time, so a whole image need not be held.
class RowSink {
public:
    virtual ~RowSink() = default;
    // What the header says, once the plug-in has opened the file; may refuse it (ToolError).
    virtual void opened(const HeaderFacts&) {}
    // The image's shape, palette and resolution (no pixels), before any row.
    virtual void begin(const Picture& shape) = 0;
    // Where rows first .. first+count-1 are to be converted (rows of shape.rowBytes(), packed);
    // nullptr: the sink does not look at pixels, so they are not converted.
    virtual uint8_t* band(uint32_t first, uint32_t count) = 0;
    // Those rows are in place.
    virtual void bandDone(uint32_t first, uint32_t count) = 0;
    // The input's whole size, once known: after begin for a file, when it ends for standard
    // input (before the band it ended in is asked for); may refuse it (ToolError).
    virtual void inputSizeKnown(uint64_t) {}
};

// Rows to encode, asked for in order a band at a time: `rows` says how many a band holds, and
// `band(first, count)` gives rows first .. first + count - 1 in the form the plug-in takes
// (one byte a pixel, or blue, green, red), packed, valid until the next call.
struct RowBands {
    uint32_t rows = 1;
    std::function<const uint8_t*(uint32_t first, uint32_t count)> band;
};

class Plugin {
public:
    // Loads the plug-in at path and its platform library beside it; throws ToolError.
    explicit Plugin(const std::string& path);

    // path "-" reads standard input; part, when given, the bytes of a named file that are the
    // PCX. Each call uses its own instance, so calls may run on several threads at once.
    PcxReport inspect(const std::string& path, const ByteRange* part = nullptr) const;
    // Decodes into the sink band by band; returns the rows decoded completely from file data.
    uint32_t decodeRows(const std::string& path, RowSink& sink, const ByteRange* part = nullptr) const;
    // Writes the picture as PCX to a new file at path, described to the plug-in by desc (which
    // chooses the layout; a grey or palette picture described as true colour is expanded to it a
    // band of rows at a time); throws ToolError.
    void encodeToFile(const Picture& picture, const SourceDesc& desc, const std::string& path) const;
    // The same, into memory (for standard output).
    std::vector<uint8_t> encodeToMemory(const Picture& picture, const SourceDesc& desc) const;
    // The same for a picture whose rows come a band at a time (shape: its size and resolution).
    void encodeToFile(const Picture& shape, const SourceDesc& desc, const RowBands& rows, const std::string& path) const;
    std::vector<uint8_t> encodeToMemory(const Picture& shape, const SourceDesc& desc, const RowBands& rows) const;
    // The plug-in's file, and what its descriptor says (format number, description, pattern).
    const std::string& path() const { return path_; }
    const std::string& descriptor() const { return descriptor_; }

private:
    void encode(const Picture& shape, SourceDesc desc, const RowBands& rows, HostStream* stream) const;
    std::string path_, descriptor_;
    std::unique_ptr<testhost::Library> library_;
};

}  // namespace pcxtool
