// qivGoldenManifest: decodes every file of the corpus through the plug-in and writes one line per
// file (path, status, CRC-32 of what was delivered), so any change in decoded output shows up as
// a changed line. Checks the stored manifest by default; --update rewrites it.
//
//   qivGoldenManifest [--update] [--corpus DIR] [--golden FILE]
//
// status: ok, refused (no instance or OpenRead returned 0), or short:N (ReadLines delivered only
// N complete rows). crc32: each row's delivered bytes top to bottom (3 x width for true colour,
// width for 2 and 16 colours, the scanline's lineBytes for 8 bits), then the palette entries
// (blue, green, red, 0 each); "-" for a refused file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testhost/testhost.h"

namespace {

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Bytes of a row that the plug-in writes for the opened image.
size_t deliveredRowBytes(const testhost::DecodedImage& d) {
    if (d.info.bitDepth == 24) return 3 * size_t{d.info.width};
    if (d.info.hasPalette && d.info.paletteCount < 256) return d.info.width;
    return d.desc.lineBytes;
}

std::string manifestLine(testhost::Library& lib, const std::string& relative, const std::vector<uint8_t>& bytes) {
    testhost::MemoryStream stream(bytes);
    testhost::DecodedImage d;
    if (!testhost::decodeImage(lib, stream.host(), d)) return relative + "\trefused\t-";
    uint32_t crc = 0;
    const size_t delivered = deliveredRowBytes(d);
    for (uint32_t y = 0; y < d.desc.height; y++) crc = crc32(d.pixels.data() + size_t{y} * d.rowBytes, delivered, crc);
    if (d.info.hasPalette)
        crc = crc32(reinterpret_cast<const uint8_t*>(d.info.palette),
                    std::min<size_t>(d.info.paletteCount, PaletteCapacity) * sizeof(PaletteEntry), crc);
    std::string status = d.rowsDecoded >= d.desc.height ? "ok" : "short:" + std::to_string(d.rowsDecoded);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", crc);
    return relative + "\t" + status + "\t" + hex;
}

std::vector<std::string> buildManifest(testhost::Library& lib, const std::filesystem::path& corpus, bool& ok) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(corpus / "pcx", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) paths.push_back(std::filesystem::relative(it->path(), corpus).generic_string());
    ok = !ec && !paths.empty();
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> lines = {"# path\tstatus\tcrc32   (written by qivGoldenManifest --update)"};
    for (const std::string& p : paths) {
        bool read = false;
        std::vector<uint8_t> bytes = testhost::readFileBytes((corpus / p).string(), &read);
        if (!read) ok = false;
        lines.push_back(manifestLine(lib, p, bytes));
    }
    return lines;
}

std::vector<std::string> readLines(const std::string& path, bool& ok) {
    std::vector<uint8_t> bytes = testhost::readFileBytes(path, &ok);
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t b : bytes) {
        if (b == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (b != '\r') {
            line.push_back(static_cast<char>(b));
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    bool update = false;
    std::string corpus = QIVPCX_CORPUS_DIR;
    std::string golden = QIVPCX_GOLDEN_FILE;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--update") {
            update = true;
        } else if ((arg == "--corpus" || arg == "--golden") && i + 1 < argc) {
            (arg == "--corpus" ? corpus : golden) = argv[++i];
        } else {
            std::fprintf(stderr, "usage: qivGoldenManifest [--update] [--corpus DIR] [--golden FILE]\n");
            return 2;
        }
    }

    std::string error;
    auto lib = testhost::Library::load(testhost::defaultPluginPath(), "", &error);
    if (!lib) {
        std::fprintf(stderr, "qivGoldenManifest: %s\n", error.c_str());
        return 2;
    }
    bool corpusOk = false;
    std::vector<std::string> lines = buildManifest(*lib, corpus, corpusOk);
    if (!corpusOk) {
        std::fprintf(stderr, "qivGoldenManifest: cannot read the corpus under %s\n", corpus.c_str());
        return 2;
    }

    if (update) {
        std::FILE* f = std::fopen(golden.c_str(), "wb");
        if (!f) {
            std::fprintf(stderr, "qivGoldenManifest: cannot write %s\n", golden.c_str());
            return 2;
        }
        for (const std::string& l : lines) std::fprintf(f, "%s\n", l.c_str());
        bool closed = std::fclose(f) == 0;
        std::printf("wrote %zu files to %s\n", lines.size() - 1, golden.c_str());
        return closed ? 0 : 2;
    }

    bool goldenOk = false;
    std::vector<std::string> stored = readLines(golden, goldenOk);
    if (!goldenOk) {
        std::fprintf(stderr, "qivGoldenManifest: cannot read %s\n", golden.c_str());
        return 2;
    }
    // Compare by path, skipping the heading line of each.
    auto byPath = [](const std::vector<std::string>& ls) {
        std::map<std::string, std::string> m;
        for (size_t k = 1; k < ls.size(); k++) m[ls[k].substr(0, ls[k].find('\t'))] = ls[k];
        return m;
    };
    const auto now = byPath(lines);
    const auto was = byPath(stored);
    int changed = 0;
    for (const auto& [path, line] : now) {
        auto it = was.find(path);
        if (it == was.end()) {
            std::printf("new:     %s\n", line.c_str());
            changed++;
        } else if (it->second != line) {
            std::printf("changed: %s  (stored: %s)\n", line.c_str(), it->second.c_str());
            changed++;
        }
    }
    for (const auto& [path, line] : was)
        if (!now.count(path)) {
            std::printf("missing: %s\n", line.c_str());
            changed++;
        }
    if (changed) {
        std::printf("%d line(s) differ from %s; run with --update if the change is intended\n", changed, golden.c_str());
        return 1;
    }
    std::printf("%zu files match %s\n", lines.size() - 1, golden.c_str());
    return 0;
}
