#include "tool/conversions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tool/output_file.h"
#include "tool/png_io.h"
#include "tool/pnm_io.h"

namespace pcxtool {
namespace {

struct FormatName {
    const char* name;
    OutputFormat format;
};
constexpr FormatName kFormats[] = {{"png", OutputFormat::Png},
                                   {"ppm", OutputFormat::Ppm},
                                   {"pgm", OutputFormat::Pgm},
                                   {"pam", OutputFormat::Pam},
                                   {"null", OutputFormat::Null}};

std::vector<uint8_t> render(const Picture& picture, OutputFormat format) {
    switch (format) {
        case OutputFormat::Png: return encodePng(picture);
        case OutputFormat::Ppm: return encodePnm(picture, PnmKind::Ppm);
        case OutputFormat::Pgm: return encodePnm(picture, PnmKind::Pgm);
        case OutputFormat::Pam: return encodePnm(picture, PnmKind::Pam);
        case OutputFormat::Null: break;
    }
    return {};
}

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return path != "-" && ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

std::optional<OutputFormat> formatNamed(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const FormatName& f : kFormats)
        if (lower == f.name) return f.format;
    return std::nullopt;
}

std::optional<OutputFormat> formatOfPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext.size() < 2) return std::nullopt;
    std::optional<OutputFormat> f = formatNamed(ext.substr(1));
    if (f == OutputFormat::Null) return std::nullopt;
    return f;
}

const char* extensionOf(OutputFormat format) {
    for (const FormatName& f : kFormats)
        if (f.format == format) return f.name;
    return "";
}

Outcome decodeFile(const Plugin& plugin, const std::string& in, const std::string& out, OutputFormat format,
                   const ConvertOptions& options) {
    Outcome outcome;
    // Check the output first, so nothing is decoded for an output that will be refused.
    std::optional<OutputFile> file;
    if (format != OutputFormat::Null && out != "-") file.emplace(out, options.force, std::vector<std::string>{in});

    DecodedPcx decoded = plugin.decode(in);
    const Picture& picture = decoded.picture;
    outcome.bytesIn = fileSize(in);
    if (decoded.rowsDecoded < picture.height) {
        outcome.incomplete = true;
        outcome.warnings.push_back("file ends early: " + std::to_string(decoded.rowsDecoded) + " of " +
                                   std::to_string(picture.height) + " rows complete, the rest filled with 0 where the data ran out");
    }
    if (format == OutputFormat::Null) return outcome;
    std::vector<uint8_t> bytes = render(picture, format);
    outcome.bytesOut = bytes.size();
    if (file) {
        file->write(bytes);
        file->commit();
    } else {
        writeStandardOutput(bytes);
    }
    return outcome;
}

Outcome encodeFile(const Plugin& plugin, const std::string& in, const std::string& out, const ConvertOptions& options) {
    Outcome outcome;
    std::optional<OutputFile> file;
    if (out != "-") file.emplace(out, options.force, std::vector<std::string>{in});

    std::vector<uint8_t> bytes = readInput(in);
    outcome.bytesIn = bytes.size();
    Picture picture;
    if (looksLikePng(bytes))
        picture = decodePng(bytes, outcome.warnings);
    else if (looksLikePnm(bytes))
        picture = decodePnm(bytes, outcome.warnings);
    else
        throw ToolError("input format not read by pcxtool (it reads PNG, PBM, PGM, PPM and PAM)");
    bytes.clear();
    bytes.shrink_to_fit();
    if (options.dpi.given) {
        picture.xdpi = options.dpi.x;
        picture.ydpi = options.dpi.y;
    }
    if (file) {
        plugin.encodeToFile(picture, file->tempPath());
        outcome.bytesOut = fileSize(file->tempPath());
        file->commit();
    } else {
        std::vector<uint8_t> pcx = plugin.encodeToMemory(picture);
        outcome.bytesOut = pcx.size();
        writeStandardOutput(pcx);
    }
    return outcome;
}

}  // namespace pcxtool
