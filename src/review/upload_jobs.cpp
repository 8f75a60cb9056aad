#include "review/upload_jobs.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <set>
#include <thread>

#include "base/base64.h"
#include "base/error.h"
#include "base/file_io.h"
#include "base/pytext.h"
#include "core/batch_parse.h"
#include "core/engine.h"
#include "review/category_memo.h"
#include "review/json_out.h"
#include "review/review_state.h"
#include "review/routes.h"
#include "review/session_edit.h"

namespace tallowmere {

namespace {

// A failure that ends the job, with the description the payload shows.
class JobFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The job was given up because the server is stopping.
struct Abandoned {};

// The item's name cut to its last path component.
std::string file_name_of(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The lower-cased extension from the last dot, when that dot is neither the
// name's first nor its last character; else empty.
std::string extension_of(const std::string& file_name) {
    size_t dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == file_name.size()) return "";
    return lower(std::string_view(file_name).substr(dot));
}

struct StoredFile {
    std::string path;
    std::string extension;
};

// Creates the file under the first free name (the file name, then
// "{stem}_{n}{ext}") and writes the bytes. Choosing and creating are one
// step (O_EXCL), so no two jobs write the same file; a name already taken by
// anything, a planted symbolic link included, is passed over.
StoredFile store_file(const std::string& upload_dir, const std::string& file_name, const std::string& extension,
                      const std::string& bytes) {
    if (file_name.find('\0') != std::string::npos) throw JobFailure("embedded null byte");
    const std::string stem = file_name.substr(0, file_name.size() - extension.size());
    std::string path = upload_dir + "/" + file_name;
    int fd = -1;
    for (int n = 1;; ++n) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) break;
        if (errno != EEXIST) throw JobFailure(os_error_message(errno, path));
        path = upload_dir + "/" + stem + "_" + std::to_string(n) + extension;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw JobFailure(os_error_message(err, path));
        }
        written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw JobFailure(os_error_message(errno, path));
    return StoredFile{path, extension};
}

template <typename Change>
void change_job(ReviewState& state, const std::string& job_id, Change change) {
    std::lock_guard<std::mutex> lock(state.upload_jobs_lock);
    auto it = state.upload_jobs.find(job_id);
    if (it != state.upload_jobs.end()) change(it->second);
}

void check_not_stopping(const ReviewState& state) {
    if (state.stopping) throw Abandoned{};
}

// A job's count of parsed files follows the batch run; a stopping console
// ends the run before the next statement.
class JobProgress : public BatchProgress {
public:
    JobProgress(ReviewState& state, const std::string& job_id) : m_state(state), m_job_id(job_id) {}
    void started(size_t, size_t, const std::string&) override { check_not_stopping(m_state); }
    void finished(size_t, size_t, const FileParseDiagnostics&) override {
        change_job(m_state, m_job_id, [](UploadJob& job) { ++job.parsed_files; });
    }

private:
    ReviewState& m_state;
    const std::string& m_job_id;
};

}  // namespace

int64_t job_progress(const UploadJob& job) {
    if (job.total_files <= 0) return 0;
    // As Python's round(): the default rounding mode, to nearest, ties to even.
    double percent = std::nearbyint(static_cast<double>(job.parsed_files) / static_cast<double>(job.total_files) * 100.0);
    return std::clamp<int64_t>(static_cast<int64_t>(percent), 0, 100);
}

TextPieces payload_pieces(const UploadJob& job) {
    JsonOut json;
    json.begin_object();
    json.key("job_id").string(job.job_id);
    json.key("status").string(job.status);
    json.key("total_files").integer(job.total_files);
    json.key("prepared_files").integer(job.prepared_files);
    json.key("parsed_files").integer(job.parsed_files);
    json.key("progress").integer(job_progress(job));
    json.key("loaded_count").integer(job.loaded_count);
    json.key("warnings").string_list(job.warnings);
    json.key("error");
    if (job.error) json.string(*job.error);
    else json.null();
    json.key("session");
    TextPieces payload;
    if (job.session_json) {
        payload.add(json.take());
        payload.add(*job.session_json);
        payload.add(std::string("}"));
    } else {
        json.null().end_object();
        payload.add(json.take());
    }
    return payload;
}

std::string to_payload(const UploadJob& job) { return payload_pieces(job).joined(); }

void set_job(ReviewState& state, const UploadJob& job) {
    std::lock_guard<std::mutex> lock(state.upload_jobs_lock);
    state.upload_jobs[job.job_id] = job;
}

std::optional<UploadJob> get_job(ReviewState& state, const std::string& job_id) {
    std::lock_guard<std::mutex> lock(state.upload_jobs_lock);
    auto it = state.upload_jobs.find(job_id);
    if (it == state.upload_jobs.end()) return std::nullopt;
    return it->second;
}

std::string new_job_id() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("Cannot draw random bytes: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char HEX[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += HEX[b >> 4];
        id += HEX[b & 15];
    }
    return id;
}

std::string api_upload(const std::shared_ptr<ReviewState>& state, std::vector<UploadItem> items) {
    if (items.empty()) throw HttpError(400, "No files uploaded.");
    UploadJob job;
    job.job_id = new_job_id();
    set_job(*state, job);
    try {
        std::thread(run_upload_job, state, job.job_id, std::move(items)).detach();
    } catch (const std::exception& e) {
        change_job(*state, job.job_id, [&](UploadJob& j) {
            j.error = e.what();
            j.status = "failed";
        });
        throw;
    }
    return job.job_id;
}

TextPieces api_upload_job(ReviewState& state, const std::string& job_id) {
    std::lock_guard<std::mutex> lock(state.upload_jobs_lock);
    auto it = state.upload_jobs.find(job_id);
    if (it == state.upload_jobs.end()) throw HttpError(404, "Upload job not found.");
    return payload_pieces(it->second);
}

void run_upload_job(const std::shared_ptr<ReviewState>& state_ptr, const std::string& job_id,
                    std::vector<UploadItem> items) {
    ReviewState& state = *state_ptr;
    try {
        change_job(state, job_id, [](UploadJob& job) { job.status = "running"; });

        std::set<std::string> in_session;
        // The rows are categorised as each file's results come, while the
        // next file is parsed, with the rules of this moment; a reload of
        // the rules before the end is caught up with then.
        std::vector<CategoryRule> rules;
        uint64_t rules_generation = 0;
        {
            std::lock_guard<std::mutex> lock(state.session_lock);
            for (const SessionFile& file : state.session.files) {
                std::string key = source_file_key(file.source_file);
                if (!key.empty()) in_session.insert(std::move(key));
            }
            rules = state.category_rules;
            rules_generation = state.category_rules_generation;
        }

        std::vector<StoredFile> stored;
        std::set<std::string> in_upload;
        for (UploadItem& item : items) {
            check_not_stopping(state);
            const std::string file_name = file_name_of(item.name);
            const std::string extension = extension_of(file_name);
            if (extension != ".pdf" && extension != ".csv" && extension != ".xlsx") {
                throw JobFailure("Only PDF, CSV, or XLSX files are supported: " + file_name);
            }
            std::string key = source_file_key(file_name);
            if (in_session.count(key)) {
                change_job(state, job_id, [&](UploadJob& job) {
                    job.warnings.push_back("Skipped duplicate already in session: " + file_name);
                });
                continue;
            }
            if (!in_upload.insert(key).second) {
                change_job(state, job_id, [&](UploadJob& job) {
                    job.warnings.push_back("Skipped duplicate in this upload: " + file_name);
                });
                continue;
            }
            std::optional<std::string> bytes = base64_decode_strict(item.content);
            if (!bytes) throw JobFailure("Invalid file payload for " + file_name);
            std::string().swap(item.content);  // the Base64 text is not needed any more
            stored.push_back(store_file(state.upload_dir, file_name, extension, *bytes));
            change_job(state, job_id, [](UploadJob& job) { ++job.prepared_files; });
        }
        const auto total = static_cast<int64_t>(stored.size());
        change_job(state, job_id, [&](UploadJob& job) { job.total_files = total; });

        // The statements go through the batch run, their texts extracted
        // ahead on the other cores; workbooks and CSV ledgers are read after
        // them. The results keep the upload's order.
        std::vector<SessionFile> entries(stored.size());
        std::vector<std::vector<size_t>> by_rules(stored.size());
        // Each entry's JSON is written with it, while the next statement is
        // parsed: it is the document's new part unless rows change at the end.
        std::vector<std::shared_ptr<const std::string>> parts(stored.size());
        CategoryMemo memo(rules);
        std::vector<std::string> statements;
        std::vector<size_t> statement_slots;
        for (size_t i = 0; i < stored.size(); ++i)
            if (stored[i].extension == ".pdf") {
                statements.push_back(stored[i].path);
                statement_slots.push_back(i);
            }
        if (!statements.empty()) {
            JobProgress progress(state, job_id);
            run_batch(statements, state.parsers, progress, [&](size_t index, FileParseResultDetails& result) {
                const size_t slot = statement_slots[index];
                entries[slot] = build_session_entry(result, &memo, &by_rules[slot]);
                parts[slot] = SessionJsonCache::write_entry_part(entries[slot]);
            });
        }
        for (size_t i = 0; i < stored.size(); ++i) {
            if (stored[i].extension == ".pdf") continue;
            check_not_stopping(state);
            FileParseResultDetails imported = import_file_as_result(stored[i].path);
            entries[i] = build_session_entry(imported, &memo, &by_rules[i]);
            parts[i] = SessionJsonCache::write_entry_part(entries[i]);
            change_job(state, job_id, [](UploadJob& job) { ++job.parsed_files; });
        }
        check_not_stopping(state);

        const auto loaded = static_cast<int64_t>(entries.size());
        TextPieces session_json;
        {
            std::lock_guard<std::mutex> lock(state.session_lock);
            // Appending takes the old rows over rather than copying them; it
            // does not fail on parse results the engine or the reader made.
            const size_t kept = state.session.files.size();
            bool rows_changed = false;
            if (state.category_rules_generation != rules_generation) {
                CategoryMemo now(state.category_rules);
                for (size_t i = 0; i < entries.size(); ++i)
                    for (size_t row : by_rules[i]) {
                        std::string& category = entries[i].rows[row].category;
                        const std::string& by_now = now.categorize(entries[i].rows[row].description);
                        rows_changed = rows_changed || category != by_now;
                        category = by_now;
                    }
            }
            state.session = append_review_entries(std::move(state.session), std::move(entries), &state.category_rules);
            // The entries that were there change only when an override
            // changed rows.
            if (apply_session_category_overrides(state.session) > 0) state.session_json.changed_everything();
            else if (rows_changed) state.session_json.changed_files_from(kept);
            else state.session_json.appended_files(kept, std::move(parts));
            // The job's copy of the document is the kept JSON, never changed.
            session_json = state.session_json.json(state.session);
        }
        change_job(state, job_id, [&](UploadJob& job) {
            job.loaded_count = loaded;
            job.session_json = std::move(session_json);
            job.status = "completed";
        });
    } catch (const Abandoned&) {
        change_job(state, job_id, [](UploadJob& job) {
            job.error = "The review console stopped.";
            job.status = "failed";
        });
    } catch (const std::exception& e) {
        std::string description = e.what();
        change_job(state, job_id, [&](UploadJob& job) {
            job.error = description;
            job.status = "failed";
        });
    } catch (...) {
        change_job(state, job_id, [](UploadJob& job) {
            job.error = "unknown failure";
            job.status = "failed";
        });
    }
}

}  // namespace tallowmere
