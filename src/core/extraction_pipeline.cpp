#include "core/extraction_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace tallowmere {

size_t ExtractionPipeline::available_cores() {
    // The affinity mask, so that a run pinned to one core (taskset) does not
    // start threads for cores it may not use.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

ExtractionPipeline::ExtractionPipeline(const std::vector<std::string>& files, size_t workers, size_t window,
                                       Extract extract)
    : m_files(files), m_window(std::max<size_t>(window, 1)), m_extract(std::move(extract)) {
    if (workers == 0 || files.empty()) return;
    m_ring.resize(m_window);
    workers = std::min(workers, files.size());
    try {
        for (size_t i = 0; i < workers; ++i) m_threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // The threads that did start do the work; with none, take() does it.
    }
}

ExtractionPipeline::~ExtractionPipeline() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_room.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void ExtractionPipeline::work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_room.wait(lock, [this] { return m_stop || m_next >= m_files.size() || m_next < m_taken + m_window; });
        if (m_stop || m_next >= m_files.size()) return;
        const size_t index = m_next++;
        lock.unlock();

        std::optional<Result<std::string>> text;
        std::exception_ptr error;
        try {
            text.emplace(m_extract(m_files[index]));
        } catch (...) {
            error = std::current_exception();
        }

        lock.lock();
        Slot& slot = m_ring[index % m_window];
        slot.text = std::move(text);
        slot.error = error;
        slot.ready = true;
        m_ready.notify_one();
    }
}

Result<std::string> ExtractionPipeline::take(size_t index) {
    if (m_threads.empty()) return m_extract(m_files[index]);

    Slot slot;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The file before is done with: its place in the window goes to the
        // next file, which a worker may start while this one is waited for.
        m_taken = index;
        m_room.notify_all();
        Slot& mine = m_ring[index % m_window];
        m_ready.wait(lock, [&mine] { return mine.ready; });
        slot = std::move(mine);
        mine = Slot{};
    }
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(*slot.text);
}

}  // namespace tallowmere
