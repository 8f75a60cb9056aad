#include "core/extraction_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallowmere {
namespace {

std::vector<std::string> names(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back("file" + std::to_string(i));
    return out;
}

size_t index_of(const std::string& name) { return std::stoul(name.substr(4)); }

// A fake extractor that checks the window: a file may start only while the
// taker works on a file at most `window - 1` places before it. `taken` is set
// before take() is called, so it is never behind the pipeline's own count.
struct WindowWatch {
    explicit WindowWatch(size_t size) : window(size) {}

    Result<std::string> extract(const std::string& name) {
        const size_t index = index_of(name);
        if (index >= taken.load() + window) too_far = true;
        std::lock_guard<std::mutex> lock(mutex);
        ++started;
        calls.push_back(index);
        changed.notify_all();
        if (index % 5 == 3) return Result<std::string>::failure("cannot read " + name);
        return "text of " + name;
    }

    const size_t window;
    std::atomic<size_t> taken{0};
    std::atomic<bool> too_far{false};
    std::mutex mutex;
    std::condition_variable changed;
    size_t started = 0;
    std::vector<size_t> calls;
};

struct Shape {
    size_t files;
    size_t workers;
    size_t window;
};

class PipelineShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(PipelineShapes, EveryTextInOrderWithinTheWindow) {
    const Shape shape = GetParam();
    const std::vector<std::string> files = names(shape.files);
    WindowWatch watch(std::max<size_t>(shape.window, 1));
    {
        ExtractionPipeline pipeline(files, shape.workers, shape.window,
                                    [&watch](const std::string& name) { return watch.extract(name); });
        EXPECT_EQ(pipeline.worker_count(), std::min(shape.workers, shape.files));
        for (size_t i = 0; i < files.size(); ++i) {
            watch.taken = i;
            Result<std::string> text = pipeline.take(i);
            if (i % 5 == 3) {
                ASSERT_FALSE(text);
                EXPECT_EQ(text.error(), "cannot read " + files[i]);
            } else {
                ASSERT_TRUE(text) << text.error();
                EXPECT_EQ(*text, "text of " + files[i]);
            }
        }
    }
    EXPECT_FALSE(watch.too_far) << "a file was started beyond the window";
    // Each file extracted once; by one worker (or none), in list order.
    std::vector<size_t> expected(files.size());
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
    std::vector<size_t> calls = watch.calls;
    if (shape.workers <= 1) {
        EXPECT_EQ(calls, expected);
    }
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PipelineShapes,
                         ::testing::Values(Shape{0, 2, 4}, Shape{1, 2, 4}, Shape{7, 0, 0}, Shape{7, 1, 2},
                                           Shape{30, 1, 1}, Shape{30, 2, 4}, Shape{30, 4, 3}, Shape{30, 8, 16},
                                           Shape{3, 8, 16}));

TEST(ExtractionPipeline, WorkersRunAheadOfTheTaker) {
    // While the taker holds file 0, the next window - 1 files get extracted.
    const std::vector<std::string> files = names(10);
    WindowWatch watch(4);
    ExtractionPipeline pipeline(files, 2, 4, [&watch](const std::string& name) { return watch.extract(name); });
    ASSERT_TRUE(pipeline.take(0));
    std::unique_lock<std::mutex> lock(watch.mutex);
    watch.changed.wait(lock, [&watch] { return watch.started == 4; });
    EXPECT_FALSE(watch.too_far);
}

TEST(ExtractionPipeline, AnExtractorExceptionComesBackAtItsFile) {
    const std::vector<std::string> files = names(6);
    ExtractionPipeline pipeline(files, 2, 4, [](const std::string& name) -> Result<std::string> {
        if (name == "file2") throw std::runtime_error("extractor broke on " + name);
        return name;
    });
    EXPECT_EQ(*pipeline.take(0), "file0");
    EXPECT_EQ(*pipeline.take(1), "file1");
    try {
        pipeline.take(2);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "extractor broke on file2");
    }
    EXPECT_EQ(*pipeline.take(3), "file3");
}

TEST(ExtractionPipeline, StopsEarlyWithFilesLeft) {
    // A run that ends at its third file: the workers waiting for room and the
    // one still extracting are all stopped and joined, and no later file starts.
    const std::vector<std::string> files = names(50);
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    size_t highest = 0;
    {
        ExtractionPipeline pipeline(files, 2, 4, [&](const std::string& name) -> Result<std::string> {
            const size_t index = index_of(name);
            std::unique_lock<std::mutex> lock(mutex);
            highest = std::max(highest, index);
            // Still extracting when the taker gives up.
            if (index == 4) changed.wait(lock, [&] { return release; });
            return name;
        });
        for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(pipeline.take(i));
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    EXPECT_LE(highest, 5u);
}

}  // namespace
}  // namespace tallowmere
