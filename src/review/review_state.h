#pragma once
// The mutable state of one run of the review console, shared by every request
// handler and every upload worker for the life of the server.
//
// Locking: `session_lock` guards `session` and `category_rules`; a handler
// holds it from its first read of either until its answer is complete.
// `upload_jobs_lock` guards `upload_jobs` and every field of every job. The
// two are never held together, and neither while a statement is parsed or an
// uploaded file is read.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/categories.h"
#include "core/registry.h"
#include "review/session.h"
#include "review/session_cache.h"
#include "review/upload_jobs.h"

namespace tallowmere {

struct ReviewState {
    ReviewState(ReviewSession loaded, std::vector<LoadedParser> loaded_parsers, std::string uploads,
                std::vector<CategoryRule> rules, std::string user_registry,
                std::optional<std::string> category_registry)
        : session(std::move(loaded)),
          parsers(std::move(loaded_parsers)),
          upload_dir(std::move(uploads)),
          category_rules(std::move(rules)),
          user_registry_dir(std::move(user_registry)),
          category_registry_dir(std::move(category_registry)) {}

    ReviewSession session;                // guarded by session_lock
    const std::vector<LoadedParser> parsers;  // never changed while serving
    const std::string upload_dir;
    std::vector<CategoryRule> category_rules;  // guarded by session_lock
    // Counts the reloads of category_rules, so that work begun with an
    // earlier list can tell. Guarded by session_lock.
    uint64_t category_rules_generation = 0;
    const std::string user_registry_dir;
    const std::optional<std::string> category_registry_dir;
    std::mutex session_lock;
    // The document's JSON, kept between requests; every change tells it what
    // it changed. Guarded by session_lock.
    SessionJsonCache session_json;
    std::map<std::string, UploadJob> upload_jobs;  // guarded by upload_jobs_lock
    std::mutex upload_jobs_lock;
    // Set when the server stops: workers still running give up at their next
    // step, since their work would be lost with the upload directory anyway.
    std::atomic<bool> stopping{false};
};

}  // namespace tallowmere
