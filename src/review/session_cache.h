#pragma once
// The session document's JSON kept between requests. Writing the whole
// document costs about a third of a microsecond per row, so the JSON of each
// file entry is kept and written again only when that entry may have
// changed, and the lists before the files (summary, categories, overrides)
// each time the document changed; the document is handed out as those
// pieces, never joined. The handlers tell the cache what they changed.
// Guarded by the review state's session_lock.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "review/json_out.h"
#include "review/session.h"

namespace tallowmere {

class SessionJsonCache {
public:
    // The document was replaced, or any entry may have changed.
    void changed_everything();
    // Only the entry at `index` may have changed (and the lists).
    void changed_file(size_t index);
    // Only the summary, the categories or the overrides may have changed.
    void changed_lists();
    // Entries from `first` on are new or may have changed; those before are
    // as they were.
    void changed_files_from(size_t first);

    // Entries from `first` on were appended and `parts` holds their JSON as
    // written ahead by write_entry_part, one part an entry, in order.
    void appended_files(size_t first, std::vector<std::shared_ptr<const std::string>> parts);
    // An entry's part for appended_files, written before the entry joins
    // the document.
    static std::shared_ptr<const std::string> write_entry_part(const SessionFile& file);

    // The document as write_session_json writes it, in pieces: the kept
    // parts and what had to be written again.
    TextPieces json(const ReviewSession& session);

private:
    std::shared_ptr<const std::string> m_lists;               // null: to be written
    std::vector<std::shared_ptr<const std::string>> m_files;  // null: to be written
    std::vector<size_t> m_size_hints;                         // an entry's last size
};

// The index of the entry holding the first row with that id, or none.
std::optional<size_t> file_index_of_row(const ReviewSession& session, std::string_view row_id);

}  // namespace tallowmere
