// Many instances on many threads at once: each thread reads and writes its own files through its
// own instances while others do the same, and GetPlugInfo is called from every thread. Results
// must be exactly those of a single thread; the tsan preset runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/layout_fixtures.h"
#include "tests/support/images.h"
#include "testhost/testhost.h"

namespace {

using fixtures::Bytes;
using testhost::Library;
using testhost::MemoryStream;

constexpr unsigned kThreads = 8;
constexpr unsigned kRounds = 10;

Library& lib() { return testhost::sharedLibrary(); }

// One unit of work and what it produced: a decode (status, description, pixels) or a written file.
struct Job {
    std::string name;
    bool write = false;
    Bytes file;                              // reading: the input
    const fixtures::WriteCase* writeCase = nullptr;
    uint32_t width = 0, height = 0;          // writing: the image
};

Bytes run(const Job& job) {
    if (job.write) {
        MemoryStream stream;
        if (!fixtures::writeWhole(lib(), stream.host(), *job.writeCase, job.width, job.height)) return {0xFF};
        return stream.data();
    }
    MemoryStream stream(job.file);
    testhost::DecodedImage image;
    // Rows a few at a time, so instances on different threads interleave mid-image.
    if (!testhost::decodeImage(lib(), stream.host(), image, 3)) return {0xFE};
    Bytes out(sizeof image.info + sizeof image.desc);
    std::memcpy(out.data(), &image.info, sizeof image.info);
    std::memcpy(out.data() + sizeof image.info, &image.desc, sizeof image.desc);
    const uint32_t rows = image.rowsDecoded;
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&rows), reinterpret_cast<const uint8_t*>(&rows) + 4);
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

std::vector<Job> jobs() {
    std::vector<Job> all;
    for (const auto& layout : fixtures::kReadLayouts)
        all.push_back({std::string("read ") + layout.name, false, fixtures::smallFile(layout, 61, 37)});
    const std::filesystem::path generated = testsupport::testDataDir() + "/corpus/pcx/generated";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(generated)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) all.push_back({"read " + path.filename().string(), false, testhost::readFileBytes(path.string())});
    for (const auto& c : fixtures::kWriteCases) {
        all.push_back({std::string("write ") + c.name, true, {}, &c, 37, 23});
        all.push_back({std::string("write wide ") + c.name, true, {}, &c, 301, 5});
    }
    return all;
}

TEST(Concurrency, InstancesOnManyThreadsGiveSingleThreadedResults) {
    const std::vector<Job> work = jobs();
    ASSERT_GT(work.size(), 20u);
    std::vector<Bytes> expected;
    for (const Job& job : work) expected.push_back(run(job));
    const uint32_t blocksBefore = lib().heapStats().liveBlocks;

    // Each thread starts at a different job, so different files are in flight at once.
    std::vector<std::vector<std::string>> mismatches(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (unsigned round = 0; round < kRounds; round++)
                for (size_t k = 0; k < work.size(); k++) {
                    size_t j = (k + t * work.size() / kThreads) % work.size();
                    if (run(work[j]) != expected[j]) mismatches[t].push_back(work[j].name);
                }
        });
    for (auto& thread : threads) thread.join();

    for (unsigned t = 0; t < kThreads; t++)
        for (const std::string& name : mismatches[t]) ADD_FAILURE() << "thread " << t << ": " << name << " differs";
    EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore);
}

// The stand-in's counters stay exact while threads allocate and lock at once: every call of the
// threads' jobs is counted, and every block and lock they took is given back.
TEST(Concurrency, HeapCountersStayExactOnManyThreads) {
    ASSERT_NE(lib().resetStats, nullptr);
    const std::vector<Job> work = jobs();
    uint64_t allocCalls = 0, lockCalls = 0;
    for (const Job& job : work) {
        lib().resetStats();
        run(job);
        allocCalls += lib().heapStats().allocCalls;
        lockCalls += lib().heapStats().lockCalls;
    }
    ASSERT_GT(allocCalls, 0u);
    const QivHeapStats before = lib().heapStats();
    lib().resetStats();

    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (size_t k = 0; k < work.size(); k++) run(work[(k + t * work.size() / kThreads) % work.size()]);
        });
    for (auto& thread : threads) thread.join();

    const QivHeapStats after = lib().heapStats();
    EXPECT_EQ(after.allocCalls, kThreads * allocCalls);
    EXPECT_EQ(after.lockCalls, kThreads * lockCalls);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.liveLocks, before.liveLocks);
    EXPECT_EQ(after.liveBytes, before.liveBytes);
    EXPECT_GE(after.peakBytes, before.liveBytes);
}

TEST(Concurrency, DescriptorFromManyThreads) {
    PlugInfo reference;
    std::memset(&reference, 0, sizeof reference);
    reference.structSize = sizeof reference;
    ASSERT_EQ(lib().getPlugInfo(&reference), 1);

    std::vector<unsigned> wrong(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int call = 0; call < 2000; call++) {
                PlugInfo info;
                std::memset(&info, 0x5A, sizeof info);
                info.structSize = sizeof info;
                if (lib().getPlugInfo(&info) != 1 || std::memcmp(&info, &reference, sizeof info) != 0) wrong[t]++;
            }
        });
    for (auto& thread : threads) thread.join();
    for (unsigned t = 0; t < kThreads; t++) EXPECT_EQ(wrong[t], 0u) << "thread " << t;
}

}  // namespace
