// The Windows export table: GetPlugInfo at ordinal 1 and GetPlugStruct at ordinal 2, reachable by
// name and by ordinal alike, and nothing at the ordinals around them. A host that looks the
// exports up by ordinal must get the very functions a host looking them up by name gets.
// Export ordinals exist only in Windows modules; elsewhere these tests are skipped.
#include <gtest/gtest.h>

#include <cstring>

#include "testhost/testhost.h"

namespace {

using testhost::Library;

Library& lib() { return testhost::sharedLibrary(); }

constexpr const char* kNoOrdinals = "export ordinals exist only in Windows modules";

TEST(Exports, OrdinalsOneAndTwoAreTheNamedFunctions) {
#if !defined(_WIN32)
    GTEST_SKIP() << kNoOrdinals;
#endif
    struct Row {
        const char* name;
        unsigned ordinal;
        void* resolvedAtLoad;
    };
    const Row rows[] = {
        {"GetPlugInfo", 1, reinterpret_cast<void*>(lib().getPlugInfo)},
        {"GetPlugStruct", 2, reinterpret_cast<void*>(lib().getPlugStruct)},
    };
    for (const Row& row : rows) {
        void* byName = lib().symbol(row.name);
        ASSERT_NE(byName, nullptr) << row.name;
        EXPECT_EQ(lib().symbolByOrdinal(row.ordinal), byName) << row.name;
        EXPECT_EQ(row.resolvedAtLoad, byName) << row.name;
    }
    for (unsigned unused : {3u, 4u, 100u}) {
        EXPECT_EQ(lib().symbolByOrdinal(unused), nullptr) << "ordinal " << unused;
    }
}

// A host that knows only the ordinals drives the plug-in: descriptor, then an instance that it
// closes again, leaving no heap block behind.
TEST(Exports, HostUsingOrdinalsOnlyGetsAWorkingPlugIn) {
#if !defined(_WIN32)
    GTEST_SKIP() << kNoOrdinals;
#endif
    auto getPlugInfo = reinterpret_cast<GetPlugInfoFn>(lib().symbolByOrdinal(1));
    auto getPlugStruct = reinterpret_cast<GetPlugStructFn>(lib().symbolByOrdinal(2));
    ASSERT_NE(getPlugInfo, nullptr);
    ASSERT_NE(getPlugStruct, nullptr);

    PlugInfo info;
    std::memset(&info, 0, sizeof info);
    info.structSize = sizeof info;
    ASSERT_EQ(getPlugInfo(&info), 1);
    EXPECT_EQ(info.formatId, static_cast<uint32_t>(FormatIdPcx));

    const uint32_t blocksBefore = lib().heapStats().liveBlocks;
    testhost::MemoryStream stream;
    const uint32_t modeWrite = 1;
    PlugStruct* instance = getPlugStruct(stream.host(), modeWrite, FormatIdPcx);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(plugOps(instance)->close(instance), 1);
    EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore);
}

}  // namespace
