// pcxtool: converts between PCX and PNG or netpbm through the qivPcx.fll plug-in, loaded the way
// a host loads it. Exit status: 0 all converted, 1 a file failed, 2 bad command line, 3 the
// plug-in or its platform library could not be loaded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tool/batch.h"
#include "tool/conversions.h"
#include "tool/info.h"
#include "tool/output_file.h"
#include "tool/plugin_host.h"
#include "tool/temporaries.h"

#ifndef PCXTOOL_VERSION
#  define PCXTOOL_VERSION "unknown"
#endif
#ifndef PCXTOOL_INSTALLED_PLUGIN_FOLDER
#  define PCXTOOL_INSTALLED_PLUGIN_FOLDER "../lib/qivPcx"
#endif

namespace {

using namespace pcxtool;

enum ExitCode { ExitOk = 0, ExitFileFailed = 1, ExitUsage = 2, ExitNoPlugin = 3 };

constexpr const char* kUsage =
    "usage: pcxtool COMMAND [OPTIONS] FILES...\n"
    "\n"
    "  pcxtool info [--json] FILE.pcx...          what the plug-in and the header say, a line per file\n"
    "  pcxtool decode IN.pcx OUT                  OUT's extension chooses: .png .ppm .pgm .pam\n"
    "  pcxtool decode IN.pcx - --to FORMAT        to standard output; FORMAT png ppm pgm pam null\n"
    "  pcxtool decode -o DIR [--to FORMAT] FILE.pcx...   many files into DIR (default png);\n"
    "                                             a lone - is written to DIR/stdin.FORMAT\n"
    "  pcxtool encode IN OUT.pcx                  IN is PNG, PBM, PGM, PPM or PAM; - reads standard input\n"
    "  pcxtool encode -o DIR FILE...              many files into DIR as .pcx\n"
    "\n"
    "options:\n"
    "  --plugin PATH   the plug-in; without it pcxtool looks in turn at $PCXTOOL_PLUGIN,\n"
    "                  qivPcx.fll beside pcxtool, and " PCXTOOL_INSTALLED_PLUGIN_FOLDER "/qivPcx.fll from pcxtool's folder\n"
    "                  (where cmake --install puts it); its platform library is loaded from its folder\n"
    "  --to FORMAT     decode output format for - and for -o (png ppm pgm pam null)\n"
    "  -o DIR          write each input to DIR/<stem>.<format>\n"
    "  -j N            files converted at once with -o (default: one per core)\n"
    "  --dpi X[,Y]     encode: the resolution to store (default: from the PNG's pHYs)\n"
    "  --layout L      encode: auto (default: black and white as mono, up to 256 colours as 256,\n"
    "                  more as rgb), mono, 16 (4-bit, fewer readers open it), 256 or rgb; a layout\n"
    "                  that cannot hold the image's colours exactly is refused\n"
    "  --grey, --gray  decode: a PNG of a palette image whose entries are all grey is written as grey\n"
    "  --force         replace outputs that exist\n"
    "  --strict        decode: a file that ends early, leaves pixels out or lacks its 256-colour\n"
    "                  palette fails, writing nothing\n"
    "  --fill-missing  decode: write a short file's missing rows as 0 even past 256 MiB of them\n"
    "  --json          info: one JSON object per file\n"
    "  --help, --version\n"
    "\n"
    "exit status: 0 done, 1 some file failed, 2 bad command line or a --layout that cannot hold an image,\n"
    "3 plug-in not loaded\n";

struct CommandLine {
    std::string command;
    std::vector<std::string> files;
    std::string plugin, folder, to, layout;
    bool json = false, force = false, strict = false, fillMissing = false, grey = false, haveFolder = false;
    unsigned threads = 0;
    Dpi dpi;
};

struct UsageError {
    std::string message;
};

uint32_t parseNumber(const std::string& text, const char* what) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v > 0xFFFFFFFFul || text[0] == '-')
        throw UsageError{std::string("bad ") + what + ": " + text};
    return static_cast<uint32_t>(v);
}

Dpi parseDpi(const std::string& text) {
    Dpi d;
    d.given = true;
    size_t comma = text.find(',');
    d.x = parseNumber(text.substr(0, comma), "--dpi");
    d.y = comma == std::string::npos ? d.x : parseNumber(text.substr(comma + 1), "--dpi");
    if (d.x > 0xFFFF || d.y > 0xFFFF) throw UsageError{"--dpi above 65535: " + text};
    return d;
}

CommandLine parse(int argc, char** argv) {
    CommandLine c;
    std::vector<std::string> args(argv + 1, argv + argc);
    bool optionsEnded = false, version = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= args.size()) throw UsageError{std::string(name) + " needs a value"};
            return args[++i];
        };
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            if (c.command.empty())
                c.command = a;
            else
                c.files.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            c.command = "help";
            return c;
        } else if (a == "--version") {
            version = true;  // the rest is still read: --plugin says which plug-in to name
        } else if (a == "--plugin") {
            c.plugin = value("--plugin");
        } else if (a == "--to") {
            c.to = value("--to");
        } else if (a == "-o") {
            c.folder = value("-o");
            c.haveFolder = true;
        } else if (a == "-j" || a.rfind("-j", 0) == 0) {
            c.threads = parseNumber(a == "-j" ? value("-j") : a.substr(2), "-j");
            if (c.threads == 0) throw UsageError{"-j needs at least 1"};
        } else if (a == "--dpi") {
            c.dpi = parseDpi(value("--dpi"));
        } else if (a == "--layout") {
            c.layout = value("--layout");
        } else if (a == "--grey" || a == "--gray") {
            c.grey = true;
        } else if (a == "--json") {
            c.json = true;
        } else if (a == "--force") {
            c.force = true;
        } else if (a == "--strict") {
            c.strict = true;
        } else if (a == "--fill-missing") {
            c.fillMissing = true;
        } else {
            throw UsageError{"unknown option " + a};
        }
    }
    if (version) c.command = "version";
    return c;
}

bool endsWithPcx(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".pcx";
}

ConvertOptions optionsOf(const CommandLine& c) {
    ConvertOptions options;
    options.force = c.force;
    options.strict = c.strict;
    options.fillMissing = c.fillMissing;
    options.grey = c.grey;
    options.dpi = c.dpi;
    if (!c.layout.empty()) options.layout = *layoutNamed(c.layout);
    return options;
}

bool isFolderName(const std::string& path) {
    std::error_code ec;
    return (!path.empty() && path.back() == '/') || std::filesystem::is_directory(path, ec);
}

// One decode or encode of a single file; warnings and errors on standard error.
int convertSingle(const Plugin& plugin, const CommandLine& c) {
    const ConvertOptions options = optionsOf(c);
    const std::string& in = c.files[0];
    try {
        Outcome outcome;
        if (c.command == "decode") {
            std::optional<OutputFormat> format;
            std::string out = c.files.size() > 1 ? c.files[1] : "-";
            if (!c.to.empty())
                format = formatNamed(c.to);
            else if (out != "-")
                format = formatOfPath(out);
            if (!format) {
                std::fprintf(stderr, "pcxtool: %s: cannot tell the output format (use .png .ppm .pgm .pam or --to)\n",
                             out.c_str());
                return ExitUsage;
            }
            outcome = decodeFile(plugin, in, out, *format, options);
        } else {
            outcome = encodeFile(plugin, in, c.files[1], options);
        }
        printWarnings(in, outcome.warnings);
        return ExitOk;
    } catch (const LayoutRefused& e) {
        std::fprintf(stderr, "pcxtool: %s: %s\n", in.c_str(), e.what());
        return ExitUsage;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "pcxtool: %s: %s\n", in.c_str(), e.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "pcxtool: %s: out of memory\n", in.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pcxtool: %s: failed: %s\n", in.c_str(), e.what());
    }
    return ExitFileFailed;
}

// Checks the shape of the command line before anything is loaded.
void checkArguments(const CommandLine& c) {
    if (c.command != "info" && c.command != "decode" && c.command != "encode")
        throw UsageError{c.command.empty() ? "no command given" : "unknown command " + c.command};
    if (c.files.empty()) throw UsageError{c.command + " needs files"};
    if (!c.to.empty() && c.command != "decode") throw UsageError{"--to applies to decode only"};
    if (!c.to.empty() && !formatNamed(c.to)) throw UsageError{"unknown format " + c.to + " (png ppm pgm pam null)"};
    if (c.dpi.given && c.command != "encode") throw UsageError{"--dpi applies to encode only"};
    if (!c.layout.empty() && c.command != "encode") throw UsageError{"--layout applies to encode only"};
    if (!c.layout.empty() && !layoutNamed(c.layout))
        throw UsageError{"unknown layout " + c.layout + " (auto mono 16 256 rgb)"};
    if (c.grey && c.command != "decode") throw UsageError{"--grey applies to decode only"};
    if (c.command == "info" && (c.haveFolder || c.force || c.strict || c.fillMissing)) throw UsageError{"info takes only --json"};
    if (c.json && c.command != "info") throw UsageError{"--json applies to info only"};
    if (c.command == "info" || c.haveFolder) return;
    bool toNull = c.command == "decode" && formatNamed(c.to) == OutputFormat::Null;
    if (c.files.size() > 2 || (c.files.size() == 1 && !toNull))
        throw UsageError{c.command + " takes IN and OUT, or -o DIR with any number of inputs"};
    if (c.files.size() == 2 && c.files[1] != "-" && isFolderName(c.files[1]))
        throw UsageError{c.files[1] + " names a folder: to write into a folder use -o " + c.files[1] + " " + c.files[0]};
    if (c.command == "encode" && c.files[1] != "-" && !endsWithPcx(c.files[1]))
        throw UsageError{"encode writes PCX: OUT must end in .pcx (or be -)"};
    if (c.command == "decode" && c.files.size() == 2 && c.files[1] == "-" && c.to.empty())
        throw UsageError{"decode to standard output needs --to png|ppm|pgm|pam|null"};
    if (c.command == "decode" && c.files.size() == 2 && c.files[1] != "-") {
        const std::string& out = c.files[1];
        if (endsWithPcx(out))
            throw UsageError{"decode writes PNG or netpbm, not PCX: " + out +
                             " (two PCX inputs need -o DIR; encode writes PCX)"};
        std::optional<OutputFormat> named = formatOfPath(out);
        if (!c.to.empty() && named && named != formatNamed(c.to))
            throw UsageError{"--to " + c.to + " contradicts the output's extension: " + out};
    }
}

// Whether the command may make temporary files: one with no output file (info, a decode to
// standard output) has none to remove, so an interrupt ends it at once, as it ends cat, and the
// thread that waits for the signals is not started: at start and exit it costs more than the
// conversion of a small file.
bool writesFiles(const CommandLine& c) {
    if (c.command == "info") return false;
    return c.haveFolder || (c.files.size() > 1 && c.files[1] != "-");
}

// pcxtool's version, then the plug-in it finds and what its descriptor says (or why it was not
// loaded: still status 0, since pcxtool's own version was printed).
int printVersion(const CommandLine& c) {
    std::printf("pcxtool %s\n", PCXTOOL_VERSION);
    try {
        const Plugin plugin(locatePlugin(c.plugin));
        std::printf("plug-in: %s (descriptor: %s)\n", plugin.path().c_str(), plugin.descriptor().c_str());
    } catch (const ToolError& e) {
        std::printf("plug-in: not loaded: %s\n", e.what());
    }
    return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine c;
    try {
        c = parse(argc, argv);
        if (c.command == "help") {
            std::fputs(kUsage, stdout);
            return ExitOk;
        }
        if (c.command == "version") return printVersion(c);
        checkArguments(c);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "pcxtool: %s\n(pcxtool --help shows how it is used)\n", e.message.c_str());
        return ExitUsage;
    }
    creationMask();  // read once, before any thread starts
    if (writesFiles(c)) removeTemporariesOnSignal();

    std::unique_ptr<Plugin> plugin;
    try {
        plugin = std::make_unique<Plugin>(locatePlugin(c.plugin));
    } catch (const ToolError& e) {
        std::fprintf(stderr, "pcxtool: %s\n", e.what());
        return ExitNoPlugin;
    }

    if (c.command == "info") return printInfo(*plugin, c.files, c.json) ? ExitOk : ExitFileFailed;
    if (!c.haveFolder) return convertSingle(*plugin, c);

    BatchRequest request;
    request.direction = c.command == "decode" ? Direction::Decode : Direction::Encode;
    request.inputs = c.files;
    request.folder = c.folder;
    request.format = c.to.empty() ? OutputFormat::Png : *formatNamed(c.to);
    request.threads = c.threads;
    request.options = optionsOf(c);
    switch (runBatch(*plugin, request)) {
        case BatchResult::AllConverted: return ExitOk;
        case BatchResult::LayoutRefused: return ExitUsage;
        case BatchResult::SomeFailed: break;
    }
    return ExitFileFailed;
}
