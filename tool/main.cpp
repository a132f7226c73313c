// pcxtool: converts between PCX and PNG or netpbm through the qivPcx.fll plug-in, loaded the way
// a host loads it. Exit status: 0 all converted, 1 a file failed, 2 bad command line, 3 the
// plug-in or its platform library could not be loaded.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pcx/dcx.h"
#include "tool/batch.h"
#include "tool/conversions.h"
#include "tool/dcx.h"
#include "tool/files/output_file.h"
#include "tool/files/quoted_name.h"
#include "tool/files/standard_streams.h"
#include "tool/files/temporaries.h"
#include "tool/formats/plugin_host.h"
#include "tool/info.h"

#ifndef PCXTOOL_VERSION
#  define PCXTOOL_VERSION "unknown"
#endif
#ifndef PCXTOOL_INSTALLED_PLUGIN_FOLDER
// Must stay a string literal, since kUsage joins it to the text around it when compiled.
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
    "  pcxtool encode PAGE... OUT.dcx             the pages as one DCX file (up to 1023)\n"
    "  pcxtool decode -o DIR X.dcx                each page to DIR/X-1.FORMAT ...; info lists the pages\n"
    "\n"
    "options:\n"
    "  --plugin PATH   the plug-in; without it pcxtool looks in turn at $PCXTOOL_PLUGIN,\n"
    "                  qivPcx.fll beside pcxtool, and " PCXTOOL_INSTALLED_PLUGIN_FOLDER "/qivPcx.fll from pcxtool's folder\n"
    "                  (where cmake --install puts it); its platform library is loaded from its folder\n"
    "  --to FORMAT     decode output format for - and for -o (png ppm pgm pam null)\n"
    "  -o DIR          write each input to DIR/<stem>.<format>\n"
    "  -j N            threads: files converted at once with -o; for one file to PNG, bands\n"
    "                  deflated at once (default: one per core)\n"
    "  -Z N, --png-level N  decode to PNG: deflate level, 0 (stored) to 9 (smallest, slowest);\n"
    "                  default 6\n"
    "  --memory MB     encode with -o: megabytes the pictures of all files may take at once\n"
    "                  (default: $PCXTOOL_BATCH_MEMORY_MB, else 4096); the option wins\n"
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
    int pngLevel = -1;  // -1: the default
    uint64_t memoryMb = 0;  // 0: PCXTOOL_BATCH_MEMORY_MB, else the default
    Dpi dpi;
};

// Not derived from std::exception, so convertSingle's handlers would not catch it: code that
// throws it has to run inside the first try block of main.
struct UsageError {
    std::string message;
};

// A whole number in decimal digits only: strtoul alone would also take leading blanks and a sign.
uint32_t parseNumber(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    unsigned long v = digitsOnly ? std::strtoul(text.c_str(), &end, 10) : 0;
    if (!digitsOnly || errno != 0 || v > 0xFFFFFFFFul) throw UsageError{"bad " + what + ": " + text};
    return static_cast<uint32_t>(v);
}

// "300" gives 300 in both directions and "300,150" gives x 300 and y 150, while "300," is refused
// because parseNumber rejects the empty part. Setting given lets checkArguments refuse --dpi for
// anything but encode.
Dpi parseDpi(const std::string& text) {
    Dpi d;
    d.given = true;
    size_t comma = text.find(',');
    d.x = parseNumber(text.substr(0, comma), "--dpi");
    d.y = comma == std::string::npos ? d.x : parseNumber(text.substr(comma + 1), "--dpi");
    // A PCX header keeps each resolution in 16 bits.
    if (d.x > 0xFFFF || d.y > 0xFFFF) throw UsageError{"--dpi above 65535: " + text};
    return d;
}

// A batch's memory budget in megabytes, from --memory or PCXTOOL_BATCH_MEMORY_MB (`what` names
// the one it came from): a whole number from 1 to kMostBatchMemoryMb.
uint64_t parseMemoryMb(const std::string& text, const std::string& what) {
    const uint64_t mb = parseNumber(text, what);
    if (mb == 0) throw UsageError{what + " needs at least 1"};
    if (mb > kMostBatchMemoryMb) throw UsageError{what + " above " + std::to_string(kMostBatchMemoryMb) + ": " + text};
    return mb;
}

// Options without a one-letter form take codes above any character.
enum LongOnly { OptVersion = 256, OptPlugin, OptTo, OptDpi, OptLayout, OptGrey, OptJson, OptForce, OptStrict, OptMemory, OptFillMissing };

// getopt_long's table, one row an option. "-" first: operands come back in order as code 1, so
// the command may stand anywhere; ":" next: a missing value is reported as ':', not printed.
constexpr const char* kShortOptions = "-:ho:j:Z:";
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OptVersion},
    {"plugin", required_argument, nullptr, OptPlugin},
    {"to", required_argument, nullptr, OptTo},
    {"dpi", required_argument, nullptr, OptDpi},
    {"layout", required_argument, nullptr, OptLayout},
    {"grey", no_argument, nullptr, OptGrey},
    {"gray", no_argument, nullptr, OptGrey},
    {"json", no_argument, nullptr, OptJson},
    {"force", no_argument, nullptr, OptForce},
    {"strict", no_argument, nullptr, OptStrict},
    {"memory", required_argument, nullptr, OptMemory},
    {"fill-missing", no_argument, nullptr, OptFillMissing},
    {"png-level", required_argument, nullptr, 'Z'},
    {nullptr, 0, nullptr, 0},
};

// How an option is spelled in a message: --plugin for a code of the table, else -o.
std::string optionName(int code) {
    for (const option& o : kOptions)
        if (o.name && o.val == code) return std::string("--") + o.name;
    return std::string("-") + static_cast<char>(code);
}

// Whether getopt_long's '?' came from an option of the table given a value it takes none of
// (--json=1); else the option is unknown.
bool isLongOptionCode(int code) {
    for (const option& o : kOptions)
        if (o.name && o.val == code) return true;
    return false;
}

CommandLine parse(int argc, char** argv) {
    CommandLine c;
    bool version = false;
    auto operand = [&](const char* a) {
        if (c.command.empty())
            c.command = a;
        else
            c.files.push_back(a);
    };
    opterr = 0;
    for (int code; (code = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1;) {
        switch (code) {
            case 1: operand(optarg); break;
            case 'h': c.command = "help"; return c;
            case OptVersion: version = true; break;  // the rest is still read: --plugin says which plug-in to name
            case OptPlugin: c.plugin = optarg; break;
            case OptTo: c.to = optarg; break;
            case 'o':
                c.folder = optarg;
                c.haveFolder = true;
                break;
            case 'j':
                c.threads = parseNumber(optarg, "-j");
                if (c.threads == 0) throw UsageError{"-j needs at least 1"};
                break;
            case OptDpi: c.dpi = parseDpi(optarg); break;
            case OptLayout: c.layout = optarg; break;
            case OptGrey: c.grey = true; break;
            case OptJson: c.json = true; break;
            case OptForce: c.force = true; break;
            case OptStrict: c.strict = true; break;
            case OptMemory: c.memoryMb = parseMemoryMb(optarg, "--memory"); break;
            case OptFillMissing: c.fillMissing = true; break;
            case 'Z':
                c.pngLevel = static_cast<int>(parseNumber(optarg, "-Z"));
                if (c.pngLevel > 9) throw UsageError{"-Z takes 0 to 9"};
                break;
            case ':': throw UsageError{optionName(optopt) + " needs a value"};
            default:  // '?': an option not in the table, or a value given to one that takes none
                if (isLongOptionCode(optopt)) throw UsageError{optionName(optopt) + " takes no value"};
                throw UsageError{"unknown option " + (optopt ? std::string("-") + static_cast<char>(optopt)
                                                             : std::string(argv[optind - 1]))};
        }
    }
    for (int i = optind; i < argc; i++) operand(argv[i]);  // after --
    if (version) c.command = "version";
    return c;
}

// The batch budget in megabytes: --memory, else PCXTOOL_BATCH_MEMORY_MB when set and not empty,
// else 0 (the default); a variable that is not a whole number in range is refused like a bad -j.
uint64_t batchMemoryMb(const CommandLine& c) {
    if (c.memoryMb) return c.memoryMb;
    const char* text = std::getenv("PCXTOOL_BATCH_MEMORY_MB");
    return text && *text ? parseMemoryMb(text, "PCXTOOL_BATCH_MEMORY_MB") : 0;
}

// Whether path ends in the extension (".pcx"), in any case.
bool endsWithExtension(const std::string& path, const char* extension) {
    const size_t n = std::strlen(extension);
    if (path.size() < n) return false;
    return std::equal(path.end() - static_cast<std::ptrdiff_t>(n), path.end(), extension, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}
bool endsWithPcx(const std::string& path) { return endsWithExtension(path, ".pcx"); }
bool endsWithDcx(const std::string& path) { return endsWithExtension(path, ".dcx"); }

ConvertOptions optionsOf(const CommandLine& c) {
    ConvertOptions options;
    options.force = c.force;
    options.strict = c.strict;
    options.fillMissing = c.fillMissing;
    options.grey = c.grey;
    options.dpi = c.dpi;
    if (!c.layout.empty()) options.layout = *layoutNamed(c.layout);
    if (c.pngLevel >= 0) options.png.level = c.pngLevel;
    return options;
}

// A trailing slash counts as a folder even when nothing of that name exists. The error_code form
// of is_directory answers false for a missing path instead of throwing.
bool isFolderName(const std::string& path) {
    std::error_code ec;
    return (!path.empty() && path.back() == '/') || std::filesystem::is_directory(path, ec);
}

// One decode or encode of a single file (or of the pages of one DCX file); warnings and errors on
// standard error.
int convertSingle(const Plugin& plugin, const CommandLine& c) {
    ConvertOptions options = optionsOf(c);
    options.png.threads = c.threads ? c.threads : std::max(1u, std::thread::hardware_concurrency());
    const bool dcxOut = c.command == "encode" && endsWithDcx(c.files.back());
    const std::string& in = dcxOut ? c.files.back() : c.files[0];
    try {
        Outcome outcome;
        if (dcxOut) {
            outcome = encodeDcx(plugin, {c.files.begin(), c.files.end() - 1}, c.files.back(), options);
        } else if (c.command == "decode") {
            std::optional<OutputFormat> format;
            std::string out = c.files.size() > 1 ? c.files[1] : "-";
            if (!c.to.empty())
                format = formatNamed(c.to);
            else if (out != "-")
                format = formatOfPath(out);
            if (!format) {
                std::fprintf(stderr, "pcxtool: %s: cannot tell the output format (use .png .ppm .pgm .pam or --to)\n",
                             quotedName(out).c_str());
                return ExitUsage;
            }
            // A DCX file of one page decodes as that page.
            const std::optional<DcxFile> dcx = readDcxFile(in);
            if (dcx && dcx->pages.size() > 1) {
                std::fprintf(stderr, "pcxtool: %s\n", dcxNeedsFolder(in, *dcx, *format).c_str());
                return ExitUsage;
            }
            outcome = decodeFile(plugin, in, out, *format, options, dcx ? &dcx->pages[0] : nullptr);
        } else {
            outcome = encodeFile(plugin, in, c.files[1], options);
        }
        printWarnings(in, outcome.warnings);
        return ExitOk;
    } catch (const LayoutRefused& e) {
        std::fprintf(stderr, "pcxtool: %s: %s\n", quotedName(in).c_str(), e.what());
        return ExitUsage;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "pcxtool: %s: %s\n", quotedName(in).c_str(), e.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "pcxtool: %s: out of memory\n", quotedName(in).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pcxtool: %s: failed: %s\n", quotedName(in).c_str(), e.what());
    }
    return ExitFileFailed;
}

// Checks the shape of the command line before anything is loaded.
void checkArguments(const CommandLine& c) {
    if (c.command != "info" && c.command != "decode" && c.command != "encode")
        throw UsageError{c.command.empty() ? "no command given" : "unknown command " + quotedName(c.command)};
    if (c.files.empty()) throw UsageError{c.command + " needs files"};
    if (!c.to.empty() && c.command != "decode") throw UsageError{"--to applies to decode only"};
    if (!c.to.empty() && !formatNamed(c.to)) throw UsageError{"unknown format " + c.to + " (png ppm pgm pam null)"};
    if (c.dpi.given && c.command != "encode") throw UsageError{"--dpi applies to encode only"};
    if (!c.layout.empty() && c.command != "encode") throw UsageError{"--layout applies to encode only"};
    if (!c.layout.empty() && !layoutNamed(c.layout))
        throw UsageError{"unknown layout " + c.layout + " (auto mono 16 256 rgb)"};
    if (c.grey && c.command != "decode") throw UsageError{"--grey applies to decode only"};
    if (c.pngLevel >= 0 && c.command != "decode") throw UsageError{"-Z applies to decode only"};
    if (c.command == "info" && (c.haveFolder || c.force || c.strict || c.fillMissing)) throw UsageError{"info takes only --json"};
    if (c.json && c.command != "info") throw UsageError{"--json applies to info only"};
    if (c.command == "info" || c.haveFolder) return;
    if (c.command == "encode" && c.files.size() >= 2 && endsWithDcx(c.files.back())) {
        if (c.files.size() - 1 > pcx::kDcxMostPages) throw UsageError{"a DCX file holds at most 1023 pages"};
        if (std::count(c.files.begin(), c.files.end() - 1, "-") > 1) throw UsageError{"standard input can be one page only"};
        return;
    }
    bool toNull = c.command == "decode" && formatNamed(c.to) == OutputFormat::Null;
    if (c.files.size() > 2 || (c.files.size() == 1 && !toNull))
        throw UsageError{c.command + " takes IN and OUT, or -o DIR with any number of inputs"};
    if (c.files.size() == 2 && c.files[1] != "-" && isFolderName(c.files[1]))
        throw UsageError{quotedName(c.files[1]) + " names a folder: to write into a folder use -o " + quotedName(c.files[1]) +
                         " " + quotedName(c.files[0])};
    if (c.command == "encode" && c.files[1] != "-" && !endsWithPcx(c.files[1]))
        throw UsageError{"encode writes PCX: OUT must end in .pcx (or be -), or .dcx for pages"};
    if (c.command == "decode" && c.files.size() == 2 && c.files[1] == "-" && c.to.empty())
        throw UsageError{"decode to standard output needs --to png|ppm|pgm|pam|null"};
    if (c.command == "decode" && c.files.size() == 2 && c.files[1] != "-") {
        const std::string& out = c.files[1];
        if (endsWithPcx(out) || endsWithDcx(out))
            throw UsageError{"decode writes PNG or netpbm, not PCX or DCX: " + quotedName(out) +
                             " (two PCX inputs need -o DIR; encode writes PCX and DCX)"};
        std::optional<OutputFormat> named = formatOfPath(out);
        if (!c.to.empty() && named && named != formatNamed(c.to))
            throw UsageError{"--to " + c.to + " contradicts the output's extension: " + quotedName(out)};
    }
}

// Whether the command may make temporary files: one with no output file (info, a decode to
// standard output) has none to remove, so an interrupt ends it at once, as it ends cat, and the
// thread that waits for the signals is not started: at start and exit it costs more than the
// conversion of a small file.
bool writesFiles(const CommandLine& c) {
    if (c.command == "info") return false;
    // A decode with --to null and no OUT has a single file, so it counts as writing nothing.
    return c.haveFolder || (c.files.size() > 1 && c.files[1] != "-");
}

// pcxtool's version, then the plug-in it finds and what its descriptor says (or why it was not
// loaded: still status 0, since pcxtool's own version was printed).
int printVersion(const CommandLine& c) {
    std::printf("pcxtool %s\n", PCXTOOL_VERSION);
    try {
        const Plugin plugin(locatePlugin(c.plugin));
        std::printf("plug-in: %s (descriptor: %s)\n", quotedName(plugin.path()).c_str(), plugin.descriptor().c_str());
    } catch (const ToolError& e) {
        std::printf("plug-in: not loaded: %s\n", e.what());
    }
    return ExitOk;
}

// The command; its status before standard output is checked.
int runCommand(int argc, char** argv) {
    CommandLine c;
    try {
        c = parse(argc, argv);
        if (c.command == "help") {
            std::fputs(kUsage, stdout);
            return ExitOk;
        }
        if (c.command == "version") return printVersion(c);
        checkArguments(c);
        if (c.haveFolder) c.memoryMb = batchMemoryMb(c);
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
    if (c.memoryMb) request.memoryBudget = c.memoryMb << 20;
    request.options = optionsOf(c);
    switch (runBatch(*plugin, request)) {
        case BatchResult::AllConverted: return ExitOk;
        case BatchResult::LayoutRefused: return ExitUsage;
        case BatchResult::SomeFailed: break;
    }
    return ExitFileFailed;
}

}  // namespace

int main(int argc, char** argv) {
    reopenClosedStandardStreams();
    return statusAfterFlushingStandardOutput(runCommand(argc, argv));
}
