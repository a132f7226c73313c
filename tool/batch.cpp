/*
 * Converts a list of inputs into one folder on several threads and sums up the result. The full
 * job list is planned first, with clashing outputs marked as refused, and stays unchanged while
 * the threads take jobs from it through a shared atomic index. Errors from a conversion become the
 * text of that job, so one bad file does not stop the others. Each result goes to a single
 * reporter under its mutex. The reporter's totals are read without the lock, so they may be read
 * only after the threads are joined.
 */
#include "tool/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "tool/dcx.h"
#include "tool/files/quoted_name.h"
#include "tool/files/standard_streams.h"

namespace pcxtool {
namespace fs = std::filesystem;

namespace {

// The run of equal signs in drawBar must be at least this long, or a full bar comes out short.
constexpr int kBarWidth = 30;
constexpr const char* kStandardInputStem = "stdin";

struct Job {
    std::string input, output;
    std::string refusal;  // set when the job is refused before it starts
    std::optional<ByteRange> part;  // a DCX page: where it lies in the input
    size_t page = 0;                // its number, from 1
    std::string label() const { return page ? dcxPageLabel(input, page) : input; }
};

std::string sameOutput(const std::string& output, const std::string& other) {
    std::string text = "same output ";
    text.append(quotedName(output)).append(" as ").append(quotedName(other));
    return text;
}

// A DCX input becomes a job per page (DIR/<stem>-N.<ext>); a table that is refused, one job that
// fails. False for any other input.
template <typename Claim>
bool addDcxPages(const std::string& in, const std::string& folder, const char* ext, const Job& file, Claim& claim) {
    // A job already refused is left to the caller, so its input is not opened to look for pages.
    if (!file.refusal.empty()) return false;
    try {
        std::optional<std::vector<DcxPageJob>> pages = dcxPageJobs(in, folder, ext);
        if (!pages) return false;
        for (DcxPageJob& p : *pages) claim(Job{in, std::move(p.output), "", p.part, p.number});
    } catch (const ToolError& e) {
        // The empty output is harmless: the job carries a refusal, so it is not converted, and
        // claim() leaves that text in place.
        claim(Job{in, "", e.what(), std::nullopt, 0});
    }
    // Also true after a refused table, or the caller would add a second job for the same input.
    return true;
}

std::vector<Job> planJobs(const BatchRequest& r) {
    const char* ext = r.direction == Direction::Encode ? "pcx" : extensionOf(r.format);
    std::vector<Job> jobs;
    std::map<std::string, std::string> claimed;  // output -> the input that takes it
    auto claim = [&](Job&& job) {
        // emplace keeps the first owner of an output. For a/x.pcx and b/x.pcx, both going to
        // x.png, the first is converted and the second refused with the first one's name. The
        // label is taken here, before the job is moved into the list.
        auto [at, fresh] = claimed.emplace(job.output, job.label());
        bool discarded = r.direction == Direction::Decode && r.format == OutputFormat::Null;
        if (!fresh && !discarded && job.refusal.empty()) job.refusal = sameOutput(job.output, at->second);
        jobs.push_back(std::move(job));
    };
    for (const std::string& in : r.inputs) {
        const bool lone = in == "-" && r.inputs.size() == 1;
        const std::string stem = lone ? std::string(kStandardInputStem) : fs::path(in).stem().string();
        // The extension is appended, not replaced, so a stem with dots stays whole: a.b.pcx
        // becomes a.b.png and not a.png.
        Job job{in, (fs::path(r.folder) / stem).string() + "." + ext, "", std::nullopt, 0};
        if (in == "-" && !lone) job.refusal = "standard input cannot be one of many inputs";
        if (r.direction == Direction::Decode && addDcxPages(in, r.folder, ext, job, claim)) continue;
        claim(std::move(job));
    }
    return jobs;
}

// Progress and messages on standard error; the bar only on a terminal.
class Reporter {
public:
    explicit Reporter(size_t total) : total_(total), bar_(::isatty(STDERR_FILENO) == 1) {}

    void finished(const std::string& file, const std::string& error, const Outcome& outcome, bool failed,
                  bool layoutRefused) {
        // Held over counting and printing alike, so messages from different threads do not mix
        // with each other or with the bar.
        std::lock_guard<std::mutex> lock(mutex_);
        done_++;
        if (failed) failures_++;
        if (layoutRefused) layoutRefusals_++;
        bytesIn_ += outcome.bytesIn;
        bytesOut_ += outcome.bytesOut;
        if (!error.empty() || !outcome.warnings.empty()) {
            // The message takes the bar's line, and drawBar() puts the bar back below it.
            clearBar();
            if (!error.empty()) std::fprintf(stderr, "pcxtool: %s: %s\n", quotedName(file).c_str(), error.c_str());
            printWarnings(file, outcome.warnings);
        }
        drawBar();
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        clearBar();
    }
    size_t failures() const { return failures_; }
    size_t layoutRefusals() const { return layoutRefusals_; }
    uint64_t bytesIn() const { return bytesIn_; }
    uint64_t bytesOut() const { return bytesOut_; }

private:
    void clearBar() {
        if (bar_) std::fprintf(stderr, "\r\033[K");
    }
    void drawBar() {
        if (!bar_) return;
        // With 45 of 90 jobs done, 30 * 45 / 90 fills 15 places. No jobs gives a full bar and
        // avoids a division by zero.
        int filled = total_ ? static_cast<int>(kBarWidth * done_ / total_) : kBarWidth;
        std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu", filled, "==============================", kBarWidth - filled, "",
                     done_, total_);
        if (failures_) std::fprintf(stderr, ", %zu failed", failures_);
        std::fflush(stderr);
    }

    std::mutex mutex_;
    size_t total_, done_ = 0, failures_ = 0, layoutRefusals_ = 0;
    uint64_t bytesIn_ = 0, bytesOut_ = 0;
    bool bar_;
};

// "90 files", or with DCX pages among them "2 files, 4 images (3 DCX pages)": the summary's
// failures count images.
std::string countOf(const std::vector<Job>& jobs) {
    size_t files = 0, pages = 0;
    for (const Job& job : jobs) {
        // Page 0 is a plain file or a refused DCX table, and page 1 stands for its whole DCX file.
        // One plain file and a DCX of 3 pages thus give 2 files, 4 images and 3 pages.
        files += job.page <= 1 ? 1 : 0;
        pages += job.page ? 1 : 0;
    }
    std::string text = std::to_string(files) + (files == 1 ? " file" : " files");
    if (pages == 0) return text;
    return text + ", " + std::to_string(jobs.size()) + (jobs.size() == 1 ? " image (" : " images (") +
           std::to_string(pages) + (pages == 1 ? " DCX page)" : " DCX pages)");
}

}  // namespace

void printWarnings(const std::string& file, const Warnings& warnings) {
    for (const std::string& w : warnings) std::fprintf(stderr, "pcxtool: %s: warning: %s\n", quotedName(file).c_str(), w.c_str());
}

BatchResult runBatch(const Plugin& plugin, const BatchRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    std::error_code ec;
    if (!fs::is_directory(request.folder, ec)) {
        // A file, or a link that leads nowhere, is never taken for a folder to be made.
        if (fs::exists(fs::symlink_status(request.folder, ec))) {
            std::fprintf(stderr, "pcxtool: %s: not a folder\n", quotedName(request.folder).c_str());
            return BatchResult::SomeFailed;
        }
        // Success clears ec, so an error that is_directory left for a missing folder does not
        // reach the test below.
        fs::create_directories(request.folder, ec);
        if (ec) {
            std::fprintf(stderr, "pcxtool: %s: cannot make the folder: %s\n", quotedName(request.folder).c_str(), ec.message().c_str());
            return BatchResult::SomeFailed;
        }
    }
    const std::vector<Job> jobs = planJobs(request);
    Reporter reporter(jobs.size());
    std::atomic<size_t> next{0};
    // The pictures the threads hold at once stay within one budget.
    MemoryBudget budget(request.memoryBudget);
    ConvertOptions options = request.options;
    // Points to a local, which outlives its users because the threads are joined before the
    // function returns.
    options.budget = &budget;
    // The threads a file's PNG bands may take: the cores (or -j) that fewer files than threads
    // leave idle, so that the two together are never more.
    const unsigned allowed = request.threads ? request.threads : std::max(1u, std::thread::hardware_concurrency());
    // With 8 threads allowed, 2 jobs get 4 each, 3 jobs get 2 each, and 20 jobs get 1 each. The
    // clamp to at least 1 keeps an empty list from dividing by zero.
    options.png.threads = std::max<unsigned>(1, allowed / static_cast<unsigned>(std::clamp<size_t>(jobs.size(), 1, allowed)));

    auto work = [&] {
        // fetch_add gives each index to one thread; a thread that draws one past the end stops.
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            const Job& job = jobs[i];
            Outcome outcome;
            std::string error = job.refusal;
            bool layoutRefused = false;
            if (error.empty()) {
                // An exception that left a pool thread's function would end the whole program, so
                // it is turned into text here.
                try {
                    outcome = request.direction == Direction::Decode
                                  ? decodeFile(plugin, job.input, job.output, request.format, options,
                                               job.part ? &*job.part : nullptr)
                                  : encodeFile(plugin, job.input, job.output, options);
                } catch (const LayoutRefused& e) {
                    error = e.what();
                    // Kept apart from other failures because a single one decides the batch's
                    // result.
                    layoutRefused = true;
                } catch (const ToolError& e) {
                    error = e.what();
                } catch (const std::bad_alloc&) {
                    // Must come before the std::exception handler, which would catch bad_alloc
                    // too.
                    error = "out of memory";
                } catch (const std::exception& e) {
                    error = std::string("failed: ") + e.what();
                }
            }
            bool failed = !error.empty();
            reporter.finished(job.label(), error, outcome, failed, layoutRefused);
        }
    };

    unsigned threads = request.threads ? request.threads : std::max(1u, std::thread::hardware_concurrency());
    if (threads > jobs.size()) threads = static_cast<unsigned>(std::max<size_t>(jobs.size(), 1));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works as well. If creation fails at t, t - 1 pool
    // threads and the caller are running, which is the t the message gives.
    for (unsigned t = 1; t < threads; t++) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error& e) {
            // The system gives no more threads: go on with those that started.
            std::fprintf(stderr, "pcxtool: only %u of %u threads could be started (%s); going on with those\n", t,
                         threads, e.what());
            break;
        }
    }
    // The summary reports the threads that really ran, not the number asked for.
    threads = static_cast<unsigned>(pool.size()) + 1;
    work();
    for (std::thread& t : pool) t.join();
    reporter.end();

    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %s, %zu failed, %llu bytes in, %llu bytes out, %.2f s, %u %s\n",
                request.direction == Direction::Decode ? "decode" : "encode", countOf(jobs).c_str(), reporter.failures(),
                static_cast<unsigned long long>(reporter.bytesIn()), static_cast<unsigned long long>(reporter.bytesOut()),
                seconds, threads, threads == 1 ? "thread" : "threads");
    flushStandardOutput();
    // Tested first, so a refused layout outranks any other failures in the same batch.
    if (reporter.layoutRefusals() > 0) return BatchResult::LayoutRefused;
    return reporter.failures() == 0 ? BatchResult::AllConverted : BatchResult::SomeFailed;
}

}  // namespace pcxtool
