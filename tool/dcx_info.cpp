// pcxtool info of a DCX file: each page reported as a PCX file is, under the page's name.
#include <cstdio>

#include "tool/dcx.h"
#include "tool/files/quoted_name.h"
#include "tool/info.h"

namespace pcxtool {
namespace {

// A PCX file's JSON object with the page's number put first.
std::string pageObject(size_t number, const std::string& pcxObject) {
    // Dropping the first character removes the object's opening brace, so pcxObject must start
    // with one and hold at least one member: page 2 of {"file":...} becomes {"page":2,"file":...}.
    return "{\"page\":" + std::to_string(number) + "," + pcxObject.substr(1);
}

}  // namespace

// A page that is refused or fails makes the result false, but the loop goes on to the pages after
// it. Text is printed page by page, while JSON objects are gathered and printed as one line at the
// end.
bool printDcxInfo(const Plugin& plugin, const std::string& file, const DcxFile& dcx, bool json) {
    bool allRead = true;
    std::vector<std::string> objects;
    const size_t count = dcx.pages.size();
    for (size_t k = 0; k < count; k++) {
        const size_t number = k + 1;
        const std::string name = quotedName(file) + " page " + std::to_string(number) + " of " + std::to_string(count);
        try {
            const PcxReport report = plugin.inspect(file, &dcx.pages[k]);
            if (json) {
                objects.push_back(pageObject(number, jsonLine(file, report)));
                continue;
            }
            std::printf("%s\n", textLine(name, report).c_str());
            if (report.header.paletteMissing) {
                // Flushed first so the warning on standard error comes after the page's own line
                // when both streams reach the same place.
                std::fflush(stdout);
                std::fprintf(stderr, "pcxtool: %s: warning: %s\n", dcxPageLabel(file, number).c_str(),
                             kPaletteMissingWarning);
            }
        } catch (const LayoutNotRead& e) {
            // In text mode a layout that is not read still gets a line on standard output; other
            // errors go to standard error.
            allRead = false;
            if (json)
                objects.push_back(pageObject(number, jsonRefusal(file, e)));
            else
                std::printf("%s\n", refusalTextLine(name, e).c_str());
        } catch (const ToolError& e) {
            allRead = false;
            if (json) {
                objects.push_back("{\"page\":" + std::to_string(number) + ",\"file\":" + jsonString(file) +
                                  ",\"error\":" + jsonString(e.what()) + "}");
            } else {
                std::fflush(stdout);
                std::fprintf(stderr, "pcxtool: %s: %s\n", dcxPageLabel(file, number).c_str(), e.what());
            }
        }
    }
    if (json) {
        std::string line = "{\"file\":" + jsonString(file) + ",\"pageCount\":" + std::to_string(count) + ",\"pages\":[";
        // Success and both handlers each add one object per page, so the array follows page order
        // and matches pageCount.
        for (size_t k = 0; k < objects.size(); k++) line += (k ? "," : "") + objects[k];
        std::printf("%s]}\n", line.c_str());
    }
    return allRead;
}

}  // namespace pcxtool
