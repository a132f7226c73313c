#include "tool/formats/png_deflate_bands.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tool/formats/picture.h"

namespace pcxtool {
namespace {

constexpr size_t kWindowBytes = 32768;  // what deflate looks back over, and so what primes a band
constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
constexpr uint8_t kIend[4] = {'I', 'E', 'N', 'D'};
constexpr size_t kChunkHead = 8;  // length and type

void putBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The two bytes before the deflate data: deflate with a 32 KB window, the level's class, and
// the check bits that make the pair a multiple of 31.
void zlibHeader(int level, uint8_t* out) {
    const unsigned method = 0x78;
    const unsigned levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    unsigned flags = levelClass << 6;
    flags += 31 - (method * 256 + flags) % 31;
    out[0] = static_cast<uint8_t>(method);
    out[1] = static_cast<uint8_t>(flags);
}

// How zlib codes a band. Filtered grey and colour rows that are mostly not 0 are photo-like: for
// them zlib's run-length strategy is both the fastest and the smallest (the 4096² photo of
// bench/peers, 24-bit: Z_RLE 25.78 MB in 0.47 s on one core, against the default strategy at
// level 6 28.89 MB in 1.9 s and Z_FILTERED 25.84 MB in 2.8 s). Rows that filter to mostly 0 (flat
// pictures, screenshots) and palette indices need deflate's matches at a distance (the same
// screenshot in 24 bits: 0.94 MB at level 6, 2.09 MB with Z_RLE); so do all rows at level 0.
int strategyFor(PngFilterChoice choice, int level, const std::vector<uint8_t>& filtered) {
    if (choice == PngFilterChoice::None || level == 0) return Z_DEFAULT_STRATEGY;
    // Filtered photo rows are about 9% zeros, flat ones 88% and more.
    const size_t zeros = static_cast<size_t>(std::count(filtered.begin(), filtered.end(), uint8_t{0}));
    return zeros < filtered.size() / 2 ? Z_RLE : Z_DEFAULT_STRATEGY;
}

// What a thread keeps from band to band: zlib's state, reset rather than made again, and the
// filtered rows. Made afresh for each band, they cost the 8192² flat palette picture 13% more
// time on one core (256 bands, each allocation of a quarter megabyte new pages to fault in).
struct Deflater {
    z_stream z{};
    bool made = false;
    std::vector<uint8_t> filtered, before;

    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (made) deflateEnd(&z);
    }
    z_stream& start(int level, int strategy) {
        if (!made) {
            if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::bad_alloc();
            made = true;
        } else if (deflateReset(&z) != Z_OK || deflateParams(&z, level, strategy) != Z_OK) {
            throw ToolError("PNG encoder: deflate failed");
        }
        return z;
    }
};
thread_local Deflater tDeflater;

}  // namespace

// The unfiltered rows of one band, after `lead` rows before it: the first lead row only serves as
// the row above the next, the others are filtered again for the dictionary.
struct PngDeflateBands::Band {
    std::vector<uint8_t> rows;
    uint32_t lead = 0, count = 0;  // rows before the band, rows of it
    bool first = false, last = false;
    // Made by deflate(): the IDAT chunk without its CRC, the CRC so far, the band's Adler-32.
    std::vector<uint8_t> chunk;
    uint32_t crc = 0, adler = 1;
    size_t filteredBytes = 0;
    std::future<void> done;  // with threads

    void deflate(size_t rowBytes, size_t pixelBytes, PngFilterChoice filters, int level);
};

void PngDeflateBands::Band::deflate(size_t rowBytes, size_t pixelBytes, PngFilterChoice choice, int level) {
    PngRowFilter filter(choice, rowBytes, pixelBytes);
    const size_t filtered = rowBytes + 1;
    auto rowAt = [&](uint32_t k) { return rows.data() + size_t{k} * rowBytes; };
    Deflater& deflater = tDeflater;
    std::vector<uint8_t>& in = deflater.filtered;
    in.resize(size_t{count} * filtered);
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t at = lead + k;
        filter.filter(rowAt(at), at > 0 ? rowAt(at - 1) : nullptr, in.data() + size_t{k} * filtered);
    }
    filteredBytes = in.size();
    adler = static_cast<uint32_t>(adler32(1, in.data(), static_cast<uInt>(in.size())));

    z_stream& z = deflater.start(level, strategyFor(choice, level, in));
    if (lead > 1) {
        std::vector<uint8_t>& before = deflater.before;
        before.resize(size_t{lead - 1} * filtered);
        for (uint32_t k = 1; k < lead; k++) filter.filter(rowAt(k), rowAt(k - 1), before.data() + size_t{k - 1} * filtered);
        const size_t primed = std::min(before.size(), kWindowBytes);
        deflateSetDictionary(&z, before.data() + before.size() - primed, static_cast<uInt>(primed));
    }
    const size_t header = first ? 2 : 0;
    // deflateBound covers a finished stream; a sync flush adds at most its empty stored block.
    chunk.resize(kChunkHead + header + deflateBound(&z, static_cast<uLong>(in.size())) + 16);
    std::memcpy(chunk.data() + 4, kIdat, 4);
    if (first) zlibHeader(level, chunk.data() + kChunkHead);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    size_t out = kChunkHead + header;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        z.next_out = chunk.data() + out;
        z.avail_out = static_cast<uInt>(chunk.size() - out);
        const int rc = ::deflate(&z, flush);
        out = chunk.size() - z.avail_out;
        if (rc == Z_STREAM_END || (flush == Z_SYNC_FLUSH && z.avail_in == 0 && z.avail_out > 0)) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw ToolError("PNG encoder: deflate failed");
        chunk.resize(chunk.size() * 2);
    }
    chunk.resize(out);
    putBigEndian32(chunk.data(), static_cast<uint32_t>(out - kChunkHead));
    crc = static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(out - 4)));
}

// Threads that deflate bands, oldest first; the thread that waits for a band deflates queued ones
// meanwhile, so threads - 1 of them are started.
class PngDeflateBands::Pool {
public:
    explicit Pool(unsigned threads) {
        for (unsigned t = 1; t < threads; t++) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads: the waiting thread does the rest
            }
        }
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    std::future<void> add(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        std::future<void> done = task.get_future();
        {
            std::lock_guard<std::mutex> hold(lock_);
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
        return done;
    }
    void waitFor(std::future<void>& done) {
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            std::packaged_task<void()> task;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (queue_.empty()) break;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
        done.get();  // what the band threw
    }
    unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

private:
    void work() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

PngDeflateBands::PngDeflateBands(size_t rowBytes, uint32_t height, size_t pixelBytes, PngFilterChoice filters,
                                 PngDeflateSettings settings, Put put)
    : rowBytes_(rowBytes), pixelBytes_(pixelBytes), height_(height), filters_(filters),
      level_(std::clamp(settings.level, 0, 9)), put_(std::move(put)) {
    bandRows_ = static_cast<uint32_t>(std::max<size_t>(1, kBandBytes / (rowBytes + 1)));
    // The rows whose filtered bytes fill the window, and the row above the first of them.
    leadRows_ = static_cast<uint32_t>((kWindowBytes + rowBytes) / (rowBytes + 1)) + 1;
    // No more threads than bands: a small picture is deflated where it is written.
    const uint32_t bands = height / bandRows_ + (height % bandRows_ != 0);
    const unsigned threads = std::min<unsigned>(settings.threads, bands);
    if (threads > 1) pool_ = std::make_unique<Pool>(threads);
    filling_ = spareBand();
    filling_->first = true;
    filling_->rows.reserve(size_t{bandRows_} * rowBytes_);
}

PngDeflateBands::~PngDeflateBands() = default;

void PngDeflateBands::row(const uint8_t* pngRow) {
    if (rowsIn_ >= height_) throw ToolError("PNG encoder: more rows than the image has");
    filling_->rows.insert(filling_->rows.end(), pngRow, pngRow + rowBytes_);
    filling_->count++;
    rowsIn_++;
    if (rowsIn_ == height_)
        submit(true);
    else if (filling_->count == bandRows_)
        submit(false);
}

void PngDeflateBands::submit(bool last) {
    filling_->last = last;
    Band* band = filling_.get();
    std::unique_ptr<Band> next = spareBand();
    if (!last) {
        const uint32_t held = band->lead + band->count;
        next->lead = std::min(leadRows_, held);
        next->rows.reserve(size_t{next->lead + bandRows_} * rowBytes_);
        next->rows.assign(band->rows.end() - static_cast<std::ptrdiff_t>(size_t{next->lead} * rowBytes_),
                          band->rows.end());
    }
    auto job = [this, band] { band->deflate(rowBytes_, pixelBytes_, filters_, level_); };
    if (pool_)
        band->done = pool_->add(job);
    else
        job();
    inFlight_.push_back(std::move(filling_));
    filling_ = std::move(next);
    // Two bands a thread keep every thread busy while the oldest is written.
    const size_t most = pool_ ? 2 * size_t{pool_->threads()} : 0;
    while (inFlight_.size() > most) writeOldest();
    if (!last) return;
    while (!inFlight_.empty()) writeOldest();
    uint8_t end[12] = {};
    std::memcpy(end + 4, kIend, 4);
    putBigEndian32(end + 8, static_cast<uint32_t>(crc32(0, kIend, 4)));
    put_(end, sizeof end);
}

void PngDeflateBands::writeOldest() {
    Band& band = *inFlight_.front();
    if (pool_) pool_->waitFor(band.done);
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.filteredBytes)));
    std::vector<uint8_t>& chunk = band.chunk;
    uint32_t crc = band.crc;
    if (band.last) {
        uint8_t sum[4];
        putBigEndian32(sum, adler_);
        chunk.insert(chunk.end(), sum, sum + 4);
        putBigEndian32(chunk.data(), static_cast<uint32_t>(chunk.size() - kChunkHead));
        crc = static_cast<uint32_t>(crc32(crc, sum, 4));
    }
    uint8_t crcBytes[4];
    putBigEndian32(crcBytes, crc);
    put_(chunk.data(), chunk.size());
    put_(crcBytes, 4);
    spare_ = std::move(inFlight_.front());
    inFlight_.erase(inFlight_.begin());
}

// A band to fill: the one last written, its buffers kept, or a new one.
std::unique_ptr<PngDeflateBands::Band> PngDeflateBands::spareBand() {
    std::unique_ptr<Band> band = spare_ ? std::move(spare_) : std::make_unique<Band>();
    band->rows.clear();
    band->lead = band->count = 0;
    band->first = band->last = false;
    band->chunk.clear();
    band->crc = 0;
    band->adler = 1;
    band->filteredBytes = 0;
    band->done = {};
    return band;
}

}  // namespace pcxtool
