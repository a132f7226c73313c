// pcxtool encode PAGE... OUT.dcx: each page coded by the plug-in into memory, as encode codes a
// file for standard output, then the table and the pages written as one output.
#include <cstring>

#include "pcx/dcx.h"
#include "tool/dcx.h"
#include "tool/files/output_file.h"
#include "tool/formats/source_desc.h"

namespace pcxtool {

Outcome encodeDcx(const Plugin& plugin, const std::vector<std::string>& pages, const std::string& out,
                  const ConvertOptions& options) {
    if (pages.empty() || pages.size() > pcx::kDcxMostPages)
        throw ToolError("a DCX file holds 1 to " + std::to_string(pcx::kDcxMostPages) + " pages, not " +
                        std::to_string(pages.size()));
    // The output is checked first, so nothing is coded for an output that will be refused.
    OutputFile file(out, options.force, pages);
    Outcome outcome;
    std::vector<std::vector<uint8_t>> coded(pages.size());
    std::vector<uint64_t> sizes;
    for (size_t k = 0; k < pages.size(); k++) {
        const std::string label = "page " + std::to_string(k + 1) + " (" + pages[k] + "): ";
        ConvertOptions pageOptions = options;
        pageOptions.intoMemory = &coded[k];
        Outcome page;
        try {
            page = encodeFile(plugin, pages[k], "-", pageOptions);
        } catch (const LayoutRefused& e) {
            throw LayoutRefused(label + e.what());
        } catch (const ToolError& e) {
            throw ToolError(label + e.what());
        }
        for (const std::string& w : page.warnings) outcome.warnings.push_back(label + w);
        outcome.bytesIn += page.bytesIn;
        sizes.push_back(coded[k].size());
    }
    uint8_t table[pcx::kDcxTableBytes];
    if (!pcx::buildDcxTable(sizes.data(), sizes.size(), table))
        throw ToolError("the pages come to 4 GiB or more, past what the 32-bit offsets of a DCX file reach");
    file.append(table, sizeof table);
    outcome.bytesOut = sizeof table;
    for (std::vector<uint8_t>& page : coded) {
        file.append(page.data(), page.size());
        outcome.bytesOut += page.size();
        std::vector<uint8_t>().swap(page);
    }
    file.commit();
    return outcome;
}

}  // namespace pcxtool
