#pragma once
// Text extraction running ahead of the one thread that uses the texts. Worker
// threads extract the files of a list in order while the taker works on an
// earlier one; the taker gets each file's text in list order. Poppler and the
// plug-ins thus use two cores instead of taking turns on one.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace tallowmere {

class ExtractionPipeline {
public:
    // Called on a worker thread, one file at a time per worker, never for the
    // same file twice. Whatever it throws is thrown again by take().
    using Extract = std::function<Result<std::string>(const std::string& path)>;

    // Starts `workers` threads over `files` (kept by reference: the list must
    // outlive the pipeline). At most `window` texts (at least one) are held at
    // any time, the one the taker is working on included, whatever the number
    // of files. Without workers each file is extracted inside take(), on the
    // taker's thread, as a plain loop would; the same happens when no thread
    // can be started.
    ExtractionPipeline(const std::vector<std::string>& files, size_t workers, size_t window, Extract extract);
    // Stops the workers and waits for them: each finishes the file it is
    // extracting, if any, and starts no other. No worker outlives the pipeline.
    ~ExtractionPipeline();
    ExtractionPipeline(const ExtractionPipeline&) = delete;
    ExtractionPipeline& operator=(const ExtractionPipeline&) = delete;

    // The text of file `index`, waiting for it. Called from one thread, with
    // 0, 1, 2... in turn; calling it for a file says that the taker is done
    // with the one before.
    Result<std::string> take(size_t index);

    size_t worker_count() const { return m_threads.size(); }

    // Threads that the run may use: the cores this process may run on, at least one.
    static size_t available_cores();

private:
    // One file's outcome, in the ring slot `index % window`; the window keeps
    // two files that are in flight from sharing a slot.
    struct Slot {
        bool ready = false;
        std::optional<Result<std::string>> text;
        std::exception_ptr error;
    };

    void work();

    const std::vector<std::string>& m_files;
    const size_t m_window;
    const Extract m_extract;

    std::mutex m_mutex;
    std::condition_variable m_room;   // workers wait here for the window to move
    std::condition_variable m_ready;  // the taker waits here for its file
    size_t m_next = 0;                // GUARDED_BY(m_mutex): the next file a worker starts
    size_t m_taken = 0;               // GUARDED_BY(m_mutex): the file the taker works on
    bool m_stop = false;              // GUARDED_BY(m_mutex)
    std::vector<Slot> m_ring;         // GUARDED_BY(m_mutex)

    std::vector<std::thread> m_threads;
};

}  // namespace tallowmere
