#pragma once
// Upload jobs: files sent from the page (Base64 in one JSON body) are stored
// in the upload directory, parsed or read back on a worker thread of their
// own, and appended to the session; the page polls the job's payload.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "review/json_out.h"
#include "review/request_body.h"

namespace tallowmere {

struct ReviewState;

struct UploadJob {
    std::string job_id;
    std::string status = "queued";  // "queued", "running", "completed" or "failed"
    int64_t total_files = 0;        // set once every file is stored
    int64_t prepared_files = 0;
    int64_t parsed_files = 0;
    int64_t loaded_count = 0;       // set on completion
    std::vector<std::string> warnings;
    std::optional<std::string> error;
    // The document right after this job's append, as JSON; set on completion.
    std::optional<TextPieces> session_json;
};

// 0 while nothing is counted, else parsed/total as a percentage rounded half
// to even, within 0..100.
int64_t job_progress(const UploadJob& job);

// The payload the page polls: job_id, status, total_files, prepared_files,
// parsed_files, progress, loaded_count, warnings, error, session. In pieces,
// the document's shared with the session's kept JSON.
TextPieces payload_pieces(const UploadJob& job);
std::string to_payload(const UploadJob& job);

// The job table, under upload_jobs_lock.
void set_job(ReviewState& state, const UploadJob& job);
std::optional<UploadJob> get_job(ReviewState& state, const std::string& job_id);

// 32 lower-case hex digits: a random version-4 UUID without hyphens.
std::string new_job_id();

// Starts a job for the items on a thread of its own and returns its id; the
// job is in the table before this returns. Throws HttpError 400 "No files
// uploaded." for no items.
std::string api_upload(const std::shared_ptr<ReviewState>& state, std::vector<UploadItem> items);

// The job's payload, built under upload_jobs_lock; HttpError 404 "Upload job
// not found." for an id the table lacks.
TextPieces api_upload_job(ReviewState& state, const std::string& job_id);

// The worker: stores, parses or reads, appends. Never throws: a failure is
// recorded on the job.
void run_upload_job(const std::shared_ptr<ReviewState>& state, const std::string& job_id,
                    std::vector<UploadItem> items);

}  // namespace tallowmere
