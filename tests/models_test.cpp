/*
 * Checks the defaults of CanonicalTransaction and FileParseDiagnostics and the ordered key/value
 * maps that to_map builds from them. It checks the entry count and the place of particular keys.
 * Unset optional fields map to null, while an empty candidate list maps to a list that to_json
 * writes as "[]".
 */
#include "model/models.h"

#include <gtest/gtest.h>

#include "base/json_writer.h"

namespace tallowmere {
namespace {

TEST(Models, DefaultsAndMapForm) {
    CanonicalTransaction row{.statement_start = "2024-01-01", .statement_end = "2024-01-31", .amount = -5.0};
    EXPECT_EQ(row.account_type, "");
    EXPECT_EQ(row.category, "");
    EXPECT_EQ(row.note, "");
    Value m = to_map(row);
    ASSERT_EQ(m.as_map().size(), 18u);
    EXPECT_EQ(m.as_map()[7].first, "balance");
    EXPECT_TRUE(m.as_map()[7].second.is_null());
    EXPECT_EQ(m.as_map()[17].first, "note");

    FileParseDiagnostics d{.source_file = "a.pdf"};
    Value dm = to_map(d);
    ASSERT_EQ(dm.as_map().size(), 9u);
    EXPECT_EQ(dm.as_map()[8].first, "error_message");
    EXPECT_TRUE(dm.as_map()[8].second.is_null());
    EXPECT_TRUE(dm.find("parser_candidates")->is_list());
    EXPECT_EQ(to_json(dm.as_map()[6].second), "[]");
}

}  // namespace
}  // namespace tallowmere
