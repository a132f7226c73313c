// GetPlugInfo through the loaded plug-in: every byte of the descriptor, and copies limited by the
// size the host's record states.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testhost/testhost.h"

namespace {

constexpr size_t kDescriptorSize = 1080;

void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void putUtf16(std::vector<uint8_t>& b, size_t at, const char* ascii) {
    for (size_t i = 0; ascii[i] != 0; i++) {
        b[at + 2 * i] = static_cast<uint8_t>(ascii[i]);
        b[at + 2 * i + 1] = 0;
    }
}

// The descriptor written out byte by byte from its table, independently of the plug-in's record.
std::vector<uint8_t> expectedDescriptor() {
    std::vector<uint8_t> b(kDescriptorSize, 0);
    putU32(b, 0, 1080);
    putU32(b, 4, 1);
    putU32(b, 8, 5);
    putU32(b, 12, 0);
    for (size_t at = 16; at < 40; at += 4) putU32(b, at, 1);
    putUtf16(b, 40, "PCX(*.PCX)");
    putUtf16(b, 560, "*.PCX");
    return b;
}

// A host record larger than the descriptor, filled with a sentinel and stating `size`.
std::vector<uint8_t> hostRecord(uint32_t size, size_t room = 2 * kDescriptorSize) {
    std::vector<uint8_t> b(room, testhost::kSentinel);
    std::memcpy(b.data(), &size, sizeof size);
    return b;
}

TEST(Descriptor, EveryByteAsDescribed) {
    auto& lib = testhost::sharedLibrary();
    std::vector<uint8_t> record = hostRecord(kDescriptorSize, kDescriptorSize);
    ASSERT_EQ(lib.getPlugInfo(reinterpret_cast<PlugInfo*>(record.data())), 1);
    EXPECT_EQ(record, expectedDescriptor());
}

TEST(Descriptor, RepeatedCallsGiveTheSameBytes) {
    auto& lib = testhost::sharedLibrary();
    for (int call = 0; call < 3; call++) {
        std::vector<uint8_t> record = hostRecord(kDescriptorSize, kDescriptorSize);
        lib.getPlugInfo(reinterpret_cast<PlugInfo*>(record.data()));
        EXPECT_EQ(record, expectedDescriptor()) << "call " << call;
    }
}

// The smaller of the stated size and 1080 bytes is copied; a size of zero or less (as a signed
// word) copies nothing. Bytes beyond the copy keep what the host put there, including the rest
// of the size word when fewer than four bytes are copied.
TEST(Descriptor, CopiesOnlyWhatTheHostRecordHolds) {
    struct Row {
        uint32_t stated;
        size_t copied;
    };
    const Row rows[] = {
        {0, 0},       {0x80000000u, 0}, {0xFFFFFFFFu, 0}, {1, 1},      {3, 3},       {4, 4},
        {8, 8},       {39, 39},         {40, 40},         {42, 42},    {560, 560},   {1079, 1079},
        {1080, 1080}, {1081, 1080},     {2000, 1080},     {0x7FFFFFFFu, 1080},
    };
    auto& lib = testhost::sharedLibrary();
    const std::vector<uint8_t> expected = expectedDescriptor();
    for (const Row& row : rows) {
        std::vector<uint8_t> record = hostRecord(row.stated);
        const std::vector<uint8_t> before = record;
        EXPECT_EQ(lib.getPlugInfo(reinterpret_cast<PlugInfo*>(record.data())), 1) << row.stated;
        size_t firstWrong = record.size();
        for (size_t i = 0; i < record.size() && firstWrong == record.size(); i++) {
            uint8_t want = i < row.copied ? expected[i] : before[i];
            if (record[i] != want) firstWrong = i;
        }
        EXPECT_EQ(firstWrong, record.size()) << "stated size " << row.stated << ": byte " << firstWrong;
    }
}

TEST(Descriptor, EightByteRecordReceivesSizeAndFirstWord) {
    auto& lib = testhost::sharedLibrary();
    uint32_t record[3] = {8, 0xDEADBEEF, 0xDEADBEEF};
    lib.getPlugInfo(reinterpret_cast<PlugInfo*>(record));
    EXPECT_EQ(record[0], 1080u);
    EXPECT_EQ(record[1], 1u);
    EXPECT_EQ(record[2], 0xDEADBEEFu);
}

TEST(Descriptor, NullRecordIsHarmless) {
    EXPECT_EQ(testhost::sharedLibrary().getPlugInfo(nullptr), 1);
}

}  // namespace
