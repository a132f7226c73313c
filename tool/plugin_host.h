// pcxtool as a host of qivPcx.fll: finds and loads the plug-in (its platform library first) and
// does everything through the two exports and the instance's operation table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pcx/read_plan.h"
#include "testhost/testhost.h"
#include "tool/picture.h"

namespace pcxtool {

// Where the plug-in is looked for: the --plugin path, else $PCXTOOL_PLUGIN, else beside the
// executable, else in the installed library folder. Throws ToolError naming what was tried.
std::string locatePlugin(const std::string& explicitPath);

// What the PCX header itself says (the plug-in does not report these).
struct HeaderFacts {
    bool complete = false;  // all 128 bytes were there
    bool multiPage = false; // the file is a DCX container of PCX pages
    uint32_t version = 0, encoding = 0, bitsPerPixel = 0, planes = 0;
    int32_t width = 0, height = 0;
    pcx::ReadRefusal refusal = pcx::ReadRefusal::None;  // the check the header fails, if any
};

// What the plug-in reports for an opened file, with the header's own facts.
struct PcxReport {
    uint32_t width = 0, height = 0, depth = 0, colorType = 0, paletteCount = 0;
    uint32_t xdpi = 0, ydpi = 0, lineBytes = 0;
    HeaderFacts header;
};

// Takes a decoded image a band of rows at a time, so a whole image need not be held.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The image's shape, palette and resolution (no pixels), before any row.
    virtual void begin(const Picture& shape) = 0;
    // Where rows first .. first+count-1 are to be converted (rows of shape.rowBytes(), packed);
    // nullptr: the sink does not look at pixels, so they are not converted.
    virtual uint8_t* band(uint32_t first, uint32_t count) = 0;
    // Those rows are in place.
    virtual void bandDone(uint32_t first, uint32_t count) = 0;
};

class Plugin {
public:
    // Loads the plug-in at path and its platform library beside it; throws ToolError.
    explicit Plugin(const std::string& path);

    // path "-" reads standard input. Each call uses its own instance, so calls may run on
    // several threads at once.
    PcxReport inspect(const std::string& path) const;
    // Decodes into the sink band by band; returns the rows decoded completely from file data.
    uint32_t decodeRows(const std::string& path, RowSink& sink) const;
    // Writes the picture as PCX to a new file at path; throws ToolError.
    void encodeToFile(const Picture& picture, const std::string& path) const;
    // The same, into memory (for standard output).
    std::vector<uint8_t> encodeToMemory(const Picture& picture) const;

private:
    void encode(const Picture& picture, HostStream* stream) const;
    std::unique_ptr<testhost::Library> library_;
};

}  // namespace pcxtool
