// The test host: loads the platform library and the plug-in the way a host does, and offers the
// streams and record helpers that tests, benchmarks and the command-line tool share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host_records.h"
#include "plugin/plugin.h"
#include "standin/qivPltfm_control.h"

namespace pcx {
struct Kernels;
}

namespace testhost {

// The platform library and the plug-in, loaded in that order: the platform library globally
// (so the plug-in's imports resolve to it), then the plug-in, whose two exports are resolved.
// Unloads both when destroyed.
class Library {
public:
    // platformPath empty: the platform library beside the plug-in.
    static std::unique_ptr<Library> load(const std::string& pluginPath, const std::string& platformPath,
                                         std::string* error);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    GetPlugInfoFn getPlugInfo = nullptr;
    GetPlugStructFn getPlugStruct = nullptr;

    // The stand-in's control interface; null when the platform library is not ours.
    QivTestStatsFn stats = nullptr;
    QivTestResetStatsFn resetStats = nullptr;
    QivTestFailFn failAlloc = nullptr;
    QivTestFailFn failLock = nullptr;

    QivHeapStats heapStats() const;

    // Every instance created through getPlugStruct from now on takes this table of hot loops
    // instead of the plug-in's own choice (null: the plug-in's choice again). The table is the
    // host's own copy of the same code: the plug-in reads no environment and exports nothing
    // for this, so tests, benchmarks and pcxtool can still run each table through it. load()
    // applies $QIVPCX_KERNELS the same way (see kernelsNamed).
    void useKernels(const pcx::Kernels* table);
    // The table useKernels set last, or null.
    const pcx::Kernels* kernels() const;

    // An export resolved by name, or null. (Windows also resolves by ordinal.)
    void* symbol(const char* name) const;
    void* symbolByOrdinal(unsigned ordinal) const;

private:
    Library() = default;
    void* platformHandle_ = nullptr;
    void* pluginHandle_ = nullptr;
};

// The table of this processor's usable ones with this name (simple, sse2, ssse3, avx2, avx512),
// or null.
const pcx::Kernels* kernelsNamed(const std::string& name);
// The name of the table of hot loops an instance holds (its choice, or what useKernels gave it).
const char* kernelsOf(const PlugStruct* instance);

// The plug-in the tests use: $QIVPCX_PLUGIN, else the path the build compiled in.
std::string defaultPluginPath();
// The library loaded from defaultPluginPath() once per process; aborts the test run if it fails.
Library& sharedLibrary();

// A seek over `size` bytes in memory from `pos`: the new position is clamped to [0, size]; the
// result is that position, or -1 when it had to clamp or does not fit 32 bits. Every in-memory
// stream of the test host and the tool seeks by this rule.
int32_t seekWithin(size_t size, size_t& pos, int32_t offset, int32_t origin);

// A stream over bytes in memory. Seeks follow seekWithin. Writes go at the position and grow
// the data.
class MemoryStream {
public:
    MemoryStream();
    explicit MemoryStream(std::vector<uint8_t> bytes);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    virtual ~MemoryStream() = default;

    HostStream* host() { return &ops_.ops; }
    std::vector<uint8_t>& data() { return data_; }
    const std::vector<uint8_t>& data() const { return data_; }
    size_t position() const { return pos_; }

protected:
    // What a read delivers before any fault: copies up to count bytes from the position.
    int32_t readPlain(void* buf, int32_t count);
    virtual int32_t onRead(void* buf, int32_t count) { return readPlain(buf, count); }
    virtual int32_t onWrite(const void* buf, int32_t count);
    virtual int32_t onSeek(int32_t offset, int32_t origin);

private:
    static int32_t QIV_CALL readThunk(HostStream* s, void* buf, int32_t count);
    static int32_t QIV_CALL writeThunk(HostStream* s, const void* buf, int32_t count);
    static int32_t QIV_CALL seekThunk(HostStream* s, int32_t offset, int32_t origin);

    struct Bridge {
        HostStream ops;  // first member: the plug-in sees this record
        MemoryStream* self;
    } ops_;
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
};

// One recorded stream call.
struct StreamCall {
    enum Kind { Read, Write, Seek } kind;
    int32_t arg1;    // read/write: count asked; seek: offset
    int32_t arg2;    // seek: origin; otherwise 0
    int32_t result;  // what the stream returned
};

// A memory stream with faults chosen by the test, recording every call.
struct FaultPlan {
    int32_t maxBytesPerRead = 0;    // > 0: a read delivers at most this many bytes (1 = a byte a read)
    int64_t endAfterBytes = -1;     // >= 0: reads stop delivering once this many bytes were delivered
    int32_t resultAtEnd = 0;        // what a read returns once it has nothing to deliver: 0 or -1
    int32_t overclaimBy = 0;        // > 0: a read claims this many bytes more than it delivered
    int32_t writeResult = 1;        // 1: writes report their count; otherwise writes report this value
    bool dropWrites = false;        // writes keep nothing
};

class FaultyStream : public MemoryStream {
public:
    FaultyStream(std::vector<uint8_t> bytes, FaultPlan plan);
    const std::vector<StreamCall>& calls() const { return calls_; }
    size_t readCallsAfterEnd() const { return readsAfterEnd_; }

protected:
    int32_t onRead(void* buf, int32_t count) override;
    int32_t onWrite(const void* buf, int32_t count) override;
    int32_t onSeek(int32_t offset, int32_t origin) override;

private:
    FaultPlan plan_;
    int64_t delivered_ = 0;
    bool ended_ = false;
    size_t readsAfterEnd_ = 0;
    std::vector<StreamCall> calls_;
};

// A stream over a file opened with stdio (read, or write with "wb"); null file on failure.
class FileStream {
public:
    FileStream(const std::string& path, const char* mode);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    bool ok() const { return file_ != nullptr; }
    HostStream* host() { return &ops_.ops; }
    // Closes the file; false when a write or the close failed.
    bool finish();

private:
    static int32_t QIV_CALL readThunk(HostStream* s, void* buf, int32_t count);
    static int32_t QIV_CALL writeThunk(HostStream* s, const void* buf, int32_t count);
    static int32_t QIV_CALL seekThunk(HostStream* s, int32_t offset, int32_t origin);

    struct Bridge {
        HostStream ops;
        FileStream* self;
    } ops_;
    std::FILE* file_ = nullptr;
    bool writeFailed_ = false;
};

// Fills a host record with a repeating byte so a test can see which bytes the plug-in wrote.
constexpr uint8_t kSentinel = 0xA5;
template <class Record>
void fillSentinel(Record& record, uint8_t value = kSentinel) {
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    for (size_t i = 0; i < sizeof(Record); i++) bytes[i] = value;
}
// Offsets in [begin, end) of `record` whose byte differs from the sentinel.
std::vector<size_t> changedBytes(const void* record, size_t size, uint8_t sentinel = kSentinel);

// Reads a whole file; empty on failure (with ok set false when given).
std::vector<uint8_t> readFileBytes(const std::string& path, bool* ok = nullptr);

// A decoded image as the host receives it.
struct DecodedImage {
    ImageInfo info{};
    ImageDesc desc{};
    uint32_t rowBytes = 0;            // bytes each delivered row holds
    uint32_t rowsDecoded = 0;         // what ReadLines returned, summed
    std::vector<uint8_t> pixels;      // height rows of rowBytes
};

// Opens, describes and decodes a whole image through the plug-in, `batch` rows per ReadLines
// call (0 = all at once). Returns false when creation or OpenRead failed.
bool decodeImage(Library& lib, HostStream* stream, DecodedImage& out, uint32_t batch = 0);

// The row size a host must give ReadLines for an opened image.
uint32_t rowBytesFor(const ImageInfo& info, const ImageDesc& desc);

}  // namespace testhost
