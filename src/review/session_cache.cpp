#include "review/session_cache.h"

#include "base/json_writer.h"
#include "review/session_json.h"

namespace tallowmere {

void SessionJsonCache::changed_everything() {
    m_files.clear();
    m_size_hints.clear();
    m_lists.reset();
}

void SessionJsonCache::changed_file(size_t index) {
    if (index < m_files.size()) {
        m_size_hints.resize(m_files.size());
        if (m_files[index]) m_size_hints[index] = m_files[index]->size();
        m_files[index].reset();
    }
    m_lists.reset();
}

void SessionJsonCache::changed_lists() { m_lists.reset(); }

void SessionJsonCache::changed_files_from(size_t first) {
    if (first < m_files.size()) m_files.resize(first);
    m_lists.reset();
}

void SessionJsonCache::appended_files(size_t first, std::vector<std::shared_ptr<const std::string>> parts) {
    changed_files_from(first);
    if (m_files.size() < first) return;  // parts before them are missing: written when asked for
    for (auto& part : parts) {
        // A part carries the separator before it, which the first entry has not.
        if (m_files.empty()) part = std::make_shared<const std::string>(part->substr(2));
        m_files.push_back(std::move(part));
    }
}

std::shared_ptr<const std::string> SessionJsonCache::write_entry_part(const SessionFile& file) {
    auto part = std::make_shared<std::string>(", ");
    write_session_file_json(*part, file);
    return part;
}

TextPieces SessionJsonCache::json(const ReviewSession& session) {
    // Fewer entries than kept parts means a change nobody announced: write
    // everything rather than mix parts of two documents. More entries are
    // the appended ones.
    if (m_files.size() > session.files.size()) changed_everything();
    m_files.resize(session.files.size());
    if (!m_lists) {
        auto lists = std::make_shared<std::string>();
        write_session_head_json(*lists, session);
        m_lists = std::move(lists);
    }
    TextPieces document;
    document.add(m_lists);
    for (size_t i = 0; i < session.files.size(); ++i) {
        if (!m_files[i]) {
            // Each entry's part carries the separator before it.
            auto part = std::make_shared<std::string>(i > 0 ? ", " : "");
            // Written again after a row changed: about the size it had.
            if (i < m_size_hints.size() && m_size_hints[i] > 0) part->reserve(m_size_hints[i] + 256);
            write_session_file_json(*part, session.files[i]);
            m_files[i] = std::move(part);
        }
        document.add(m_files[i]);
    }
    static const auto END = std::make_shared<const std::string>("]}");
    document.add(END);
    return document;
}

std::optional<size_t> file_index_of_row(const ReviewSession& session, std::string_view row_id) {
    const SessionRow* row = find_session_row(session, row_id);
    if (!row) return std::nullopt;
    for (size_t i = 0; i < session.files.size(); ++i) {
        const std::vector<SessionRow>& rows = session.files[i].rows;
        if (!rows.empty() && row >= rows.data() && row < rows.data() + rows.size()) return i;
    }
    return std::nullopt;
}

}  // namespace tallowmere
