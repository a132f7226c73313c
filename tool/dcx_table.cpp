// Finding the pages of a DCX file, and the names its pages go by.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "pcx/dcx.h"
#include "tool/dcx.h"
#include "tool/files/quoted_name.h"
#include "tool/files/read_at.h"

namespace pcxtool {

// An empty result covers standard input, a file that cannot be opened or read and anything not
// regular, as well as a file that does not start as DCX. ToolError is thrown only when the start
// is recognised but the table is then refused.
std::optional<DcxFile> readDcxFile(const std::string& path) {
    if (path == "-") return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct CloseOnReturn {
        int fd;
        ~CloseOnReturn() { ::close(fd); }
    } closing{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint8_t start[pcx::kDcxTableBytes];
    // A file shorter than the table is read only to its size, and the parser gets both the bytes
    // read and the full size to judge the entries by.
    const int64_t got = readAt(fd, start, static_cast<size_t>(std::min<uint64_t>(sizeof start, size)), 0);
    if (got < 0 || !pcx::startsAsDcx(start, static_cast<size_t>(got))) return std::nullopt;

    auto table = std::make_unique<pcx::DcxTable>();
    pcx::parseDcxTable(start, static_cast<size_t>(got), size, *table);
    if (!table->ok()) {
        std::string text = std::string("DCX page table refused: ") + pcx::dcxRefusalText(table->refusal);
        // The entry number is added only for a refusal tied to one slot; a table cut short, a
        // table with no pages, or slot 0 leaves it out.
        if (table->refusal != pcx::DcxRefusal::TableCutShort && table->refusal != pcx::DcxRefusal::NoPages &&
            table->failedSlot != 0)
            text += " (entry " + std::to_string(table->failedSlot) + ")";
        throw ToolError(text);
    }
    DcxFile dcx;
    for (uint32_t k = 0; k < table->pageCount; k++) dcx.pages.push_back({table->pages[k].offset, table->pages[k].size});
    return dcx;
}

std::string dcxPageLabel(const std::string& file, size_t number) { return quotedName(file) + ": page " + std::to_string(number); }

// Page numbers in names count from 1, and the stem loses only its last extension: "in/a.b.dcx"
// with folder "out" and extension "png" gives out/a.b-1.png, out/a.b-2.png and so on. An input
// that is not DCX passes on the empty result.
std::optional<std::vector<DcxPageJob>> dcxPageJobs(const std::string& input, const std::string& folder,
                                                   const char* extension) {
    std::optional<DcxFile> dcx = readDcxFile(input);
    if (!dcx) return std::nullopt;
    const std::string stem = std::filesystem::path(input).stem().string();
    std::vector<DcxPageJob> jobs;
    for (size_t k = 0; k < dcx->pages.size(); k++) {
        const std::string name = stem + "-" + std::to_string(k + 1) + "." + extension;
        jobs.push_back({dcx->pages[k], k + 1, (std::filesystem::path(folder) / name).string()});
    }
    return jobs;
}

// Builds its example names the way dcxPageJobs does, so the two must change together; the Null
// format shows "png".
std::string dcxNeedsFolder(const std::string& input, const DcxFile& dcx, OutputFormat format) {
    const std::string stem = std::filesystem::path(input).stem().string();
    const std::string ext = format == OutputFormat::Null ? "png" : extensionOf(format);
    return input + " is a DCX file of " + std::to_string(dcx.pages.size()) + " pages: decode them with -o DIR " +
           input + " (DIR/" + stem + "-1." + ext + " ... DIR/" + stem + "-" + std::to_string(dcx.pages.size()) +
           "." + ext + ")";
}

}  // namespace pcxtool
