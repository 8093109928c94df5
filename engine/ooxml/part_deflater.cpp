#include "part_deflater.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>
#include <zlib.h>

namespace tl::ooxml {

namespace {

// Level 5 of zlib: on a 50,000 x 10 sheet part (18.9 MB inflated) it took half the time of the
// default 6 for 0.6 % more bytes; level 4 grows the part by 6 % and more. Its search is then
// shortened (a chain of 8 where level 5 follows 32, a lazy match looked for up to 32 bytes):
// on that part 32 % less time for 0.04 % more bytes, on a 1,000,000 x 5 sheet of numbers and
// short texts 15 % less for 1.3 % more.
constexpr int kLevel = 5;
constexpr int kGoodLength = 8, kMaxLazy = 32, kNiceLength = 32, kMaxChain = 8;

// A part is deflated in pieces of this size, each on whichever core is free, as pigz does: each
// piece ends on a byte boundary with an empty stored block (a sync flush) and the next starts
// with the window the previous one left, so the pieces end to end are one stream, within a few
// bytes a megabyte of what one thread would write.
constexpr size_t kChunk = size_t(1) << 20;
constexpr size_t kWindow = size_t(1) << 15;

// One piece and what became of it. Pieces are used again, buffers and all: a fresh megabyte
// for each would be mapped, zeroed and unmapped every time.
struct Job {
    std::string input;
    std::string window; // the bytes just before `input`, which its matches may reach back into
    bool last = false;
    bool started = false, done = false;
    std::unique_ptr<char[]> output;
    size_t capacity = 0, written = 0;
    uLong crc = 0;
    std::exception_ptr failure;
    std::string_view deflated() const { return {output.get(), written}; }
};

class Deflate {
public:
    Deflate() {
        if (deflateInit2(&z_, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflate() { deflateEnd(&z_); }
    Deflate(const Deflate&) = delete;
    Deflate& operator=(const Deflate&) = delete;

    void run(Job& job) {
        deflateReset(&z_); // which sets the level's own search again
        deflateTune(&z_, kGoodLength, kMaxLazy, kNiceLength, kMaxChain);
        if (!job.window.empty())
            deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(job.window.data()),
                                 uInt(job.window.size()));
        job.crc = crc32(0, reinterpret_cast<const Bytef*>(job.input.data()), uInt(job.input.size()));
        // Room for the whole piece and the flush marker at once; grown should zlib want more.
        reserve(job, deflateBound(&z_, uLong(job.input.size())) + 16, 0);
        z_.next_in = reinterpret_cast<Bytef*>(job.input.data());
        z_.avail_in = uInt(job.input.size());
        job.written = 0;
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(job.output.get() + job.written);
            z_.avail_out = uInt(job.capacity - job.written);
            const int rc = deflate(&z_, job.last ? Z_FINISH : Z_SYNC_FLUSH);
            job.written = job.capacity - z_.avail_out;
            if (rc == Z_STREAM_END || (!job.last && rc == Z_OK && z_.avail_out > 0))
                break;
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                throw std::bad_alloc();
            reserve(job, 2 * job.capacity, job.written);
        }
    }

private:
    static void reserve(Job& job, size_t size, size_t keep) {
        if (job.capacity >= size)
            return;
        std::unique_ptr<char[]> bigger(new char[size]);
        std::copy_n(job.output.get(), keep, bigger.get());
        job.output = std::move(bigger);
        job.capacity = size;
    }

private:
    z_stream z_{};
};

} // namespace

struct PartDeflater::Impl {
    DeflatedPart result;
    std::string pending;
    std::string window;
    // Pieces in the order of the stream: the first ones may be done, the last ones waiting.
    std::deque<std::unique_ptr<Job>> jobs;
    std::vector<std::unique_ptr<Job>> spare;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread& t : workers)
            t.join();
    }

    void work() {
        Deflate deflate;
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] {
                return stopping ||
                       std::any_of(jobs.begin(), jobs.end(), [](const auto& j) { return !j->started; });
            });
            if (stopping)
                return;
            Job& job = **std::find_if(jobs.begin(), jobs.end(), [](const auto& j) { return !j->started; });
            job.started = true;
            lock.unlock();
            try {
                deflate.run(job);
            } catch (...) {
                job.failure = std::current_exception();
            }
            lock.lock();
            job.done = true;
            changed.notify_all();
        }
    }

    // Takes the finished pieces at the front; waits until no more than `keep` are left.
    void collect(size_t keep) {
        std::unique_lock lock(mutex);
        for (;;) {
            while (!jobs.empty() && jobs.front()->done) {
                std::unique_ptr<Job> job = std::move(jobs.front());
                jobs.pop_front();
                if (job->failure)
                    std::rethrow_exception(job->failure);
                result.data += job->deflated();
                result.crc = uint32_t(crc32_combine(result.crc, job->crc, z_off_t(job->input.size())));
                spare.push_back(std::move(job));
            }
            if (jobs.size() <= keep)
                return;
            changed.wait(lock);
        }
    }

    void submit(bool last) {
        std::unique_ptr<Job> job;
        {
            std::lock_guard lock(mutex);
            if (!spare.empty()) {
                job = std::move(spare.back());
                spare.pop_back();
            }
        }
        if (!job)
            job = std::make_unique<Job>();
        job->started = job->done = false;
        job->last = last;
        std::swap(job->input, pending);
        pending.clear();
        pending.reserve(kChunk);
        job->window = window;
        if (!last)
            window.assign(job->input, job->input.size() - std::min(job->input.size(), kWindow), kWindow);
        // One piece alone, the whole of a small part, is deflated here: no thread for it.
        if (last && workers.empty()) {
            // Kept for the thread's next part: a batch of small workbooks deflates many.
            thread_local Deflate deflate;
            deflate.run(*job);
            result.data.assign(job->deflated());
            result.crc = uint32_t(job->crc);
            return;
        }
        if (workers.empty()) {
            const unsigned cores = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
            for (unsigned i = 0; i < cores; ++i)
                workers.emplace_back([this] { work(); });
        }
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        changed.notify_all();
        // A bounded number of pieces in flight: the input is never held whole.
        collect(last ? 0 : 2 * workers.size());
    }
};

PartDeflater::PartDeflater() : d_(std::make_unique<Impl>()) {
    d_->pending.reserve(kChunk);
}

PartDeflater::~PartDeflater() = default;

void PartDeflater::write(std::string_view bytes) {
    Impl& d = *d_;
    d.result.size += bytes.size();
    while (!bytes.empty()) {
        const size_t take = std::min(bytes.size(), kChunk - d.pending.size());
        d.pending.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (d.pending.size() == kChunk)
            d.submit(false);
    }
}

DeflatedPart PartDeflater::finish() {
    d_->submit(true);
    return std::move(d_->result);
}

std::uint64_t PartDeflater::held() const {
    return d_->result.data.size();
}

DeflatedPart deflatePart(std::string_view whole) {
    PartDeflater d;
    d.write(whole);
    return d.finish();
}

} // namespace tl::ooxml
