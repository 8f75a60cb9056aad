#pragma once
// The review API's handlers for the session, rows, categories and export.
// Each checks its input, changes the document or the rules under the state's
// session_lock, and answers with the changed document; a listed refusal is
// thrown as HttpError. The route table over them is built by review_app.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "review/routes.h"

namespace tallowmere {

struct ReviewState;

HttpAnswer get_session(ReviewState& state);
HttpAnswer clear_session(ReviewState& state);
HttpAnswer get_category_editor(ReviewState& state);

// GET /api/export with its query parameters.
HttpAnswer api_export(ReviewState& state, const RouteCall& call);

HttpAnswer api_unload_file(ReviewState& state, const std::string& source_file);
HttpAnswer api_add_category(ReviewState& state, const std::string& name);
HttpAnswer api_update_row(ReviewState& state, const std::string& row_id, const std::optional<std::string>& category,
                          const std::optional<std::string>& note);
HttpAnswer api_apply_category_rule(ReviewState& state, const std::string& row_id, const std::string& category);
HttpAnswer api_save_rule(ReviewState& state, const std::string& name, const std::vector<std::string>& patterns,
                         int64_t priority);
HttpAnswer api_editor_save(ReviewState& state, const std::string& name, const std::vector<std::string>& terms,
                           int64_t priority);
HttpAnswer api_editor_delete(ReviewState& state, const std::string& name);

// A priority within 1 to 100: a value outside goes to the nearer bound.
int64_t clamp_priority(int64_t priority);

// The Content-Disposition value for a download of that name: quoted, with
// quotes, backslashes and control characters kept out of the header.
std::string attachment_disposition(const std::string& file_name);

}  // namespace tallowmere
