/*
 * Checks the ledger field model. row_to_dict must give one entry per CSV field, in CSV_FIELDS
 * order, with the numbers rounded to two places and a missing balance left null. row_from_dict
 * must resolve header texts that repeat or differ only in case. The field sets and the import map
 * must hold their expected members.
 */
#include "model/ledger_fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "adapters/ledger.h"
#include "base/json_writer.h"
#include "ledger_test_support.h"

namespace tallowmere {
namespace {

using testing::sample_row;

TEST(LedgerFields, RowValuesAndRowFromDict) {
    // 2.675 is stored just below 2.675, so it rounds down to "2.67". 0.375 is stored exactly and
    // rounds up to "0.38". The empty balance has to stay null rather than become 0.
    auto row = sample_row("Tea", 2.675, std::nullopt, 0.375);
    Value values = row_to_dict(row);
    ASSERT_EQ(values.as_map().size(), CSV_FIELDS.size());
    for (size_t i = 0; i < CSV_FIELDS.size(); ++i) EXPECT_EQ(values.as_map()[i].first, CSV_FIELDS[i]);
    EXPECT_EQ(to_json(*values.find("amount")), "2.67");
    EXPECT_TRUE(values.find("balance")->is_null());
    EXPECT_EQ(to_json(*values.find("row_confidence")), "0.38");
    // Index 12 pins where account_type sits, which other code and tests rely on, for example the
    // XLSX column letters.
    EXPECT_EQ(values.as_map()[12].first, "account_type");

    // Rightmost value of a repeated header text, at the place of its first one;
    // a later distinct text naming the same column replaces it.
    auto from = row_from_dict({{"amount", "1"}, {"AMOUNT", "5"}, {"amount", "2"}, {"description", " x "}});
    // "amount" keeps its first place but takes its rightmost value, 2. "AMOUNT" comes later, so
    // its 5 wins. The description keeps its surrounding spaces.
    EXPECT_EQ(from.amount, 5.0);
    EXPECT_EQ(from.description, " x ");
    // Here "AMOUNT" comes first, so the later "amount" replaces it, and the rightmost "amount"
    // value, 2, is the one used.
    auto from2 = row_from_dict({{"AMOUNT", "5"}, {"amount", "1"}, {"amount", "2"}});
    EXPECT_EQ(from2.amount, 2.0);
    EXPECT_EQ(NUMERIC_FIELDS, (std::set<std::string>{"amount", "balance", "row_confidence"}));
    EXPECT_EQ(EXPORT_FORMATS, (std::set<std::string>{"csv", "xlsx"}));
    EXPECT_EQ(CANONICAL_IMPORT_FIELD_MAP.size(), 18u);
    EXPECT_EQ(CANONICAL_IMPORT_FIELD_MAP.at("account_type"), "account_type");
}

}  // namespace
}  // namespace tallowmere
