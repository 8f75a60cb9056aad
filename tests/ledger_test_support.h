/*
 * Gives the ledger tests ready-made data and fixtures. sample_row fills every field of a record,
 * deriving direction and review fields from the amount and confidence. rounded produces what a
 * ledger read back should equal. WorkbookParts::parts renders the XML parts of a workbook, and
 * make_zip packs any list of named parts into a file; the tests pass sheet_xml output as the sheet
 * parts. error_of turns an expected Error into its message so tests can compare it directly.
 */
#pragma once
// Helpers shared by the ledger and workbook tests: sample records, ZIP
// archives built part by part, and a minimal workbook around a sheet's XML.
#include <zip.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/models.h"
#include "base/pytext.h"

namespace tallowmere::testing {

// Direction is "credit" for zero and positive amounts and "debit" otherwise. A confidence below
// 0.8 sets review_flag to "yes" and review_reason to "low_confidence". For example, 0.5 gives
// "yes"; the default 0.95 gives "no" and an empty reason.
inline CanonicalTransaction sample_row(std::string description, double amount, std::optional<double> balance,
                                       double confidence = 0.95) {
    CanonicalTransaction row;
    row.statement_start = "2024-01-01";
    row.statement_end = "2024-01-31";
    row.account_number = "000123456789";
    row.account_last4 = "6789";
    row.post_date = "2024-01-05";
    row.description = std::move(description);
    row.amount = amount;
    row.balance = balance;
    row.direction = amount >= 0 ? "credit" : "debit";
    row.source_file = "statement_jan.pdf";
    row.parser_id = "acme_checking";
    row.parser_version = "1.2.0";
    row.row_confidence = confidence;
    row.review_flag = confidence < 0.8 ? "yes" : "no";
    row.review_reason = confidence < 0.8 ? "low_confidence" : "";
    row.account_type = "checking";
    return row;
}

// What a ledger read back should hold: the three numbers rounded to cents.
inline CanonicalTransaction rounded(CanonicalTransaction row) {
    row.amount = round2(row.amount);
    // Only a present balance is rounded, so a missing balance stays missing instead of becoming 0.
    if (row.balance) row.balance = round2(*row.balance);
    row.row_confidence = round2(row.row_confidence);
    return row;
}

// Rounds a whole list in order, for comparing against everything a reader returns.
inline std::vector<CanonicalTransaction> rounded(const std::vector<CanonicalTransaction>& rows) {
    std::vector<CanonicalTransaction> out;
    for (const auto& r : rows) out.push_back(rounded(r));
    return out;
}

// A ZIP archive with the given parts (deflated), written with libzip.
inline void make_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& parts) {
    int error = 0;
    // ZIP_TRUNCATE means an existing file at the path is replaced. Tests rely on this when they
    // reuse one workbook path for several cases.
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : parts) {
        // With freep set to 0, libzip reads the caller's buffer when the archive is written at
        // zip_close. The content strings must therefore stay alive until then, which holds because
        // `parts` is borrowed for the whole call.
        zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
        if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            // zip_discard abandons the archive without writing, so a failed add leaves no
            // half-built archive behind.
            zip_discard(zip);
            throw std::runtime_error("zip_file_add failed");
        }
    }
    // The archive is only written here, so an error in any part surfaces at this step.
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
}

constexpr const char* SHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline std::string sheet_xml(const std::string& sheet_data) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + SHEET_NS +
           "\"><sheetData>" + sheet_data + "</sheetData></worksheet>";
}

// The parts of a workbook with one sheet per entry of `sheets` (name, sheet
// XML), an optional shared-strings part and styles part, and the active tab.
struct WorkbookParts {
    std::vector<std::pair<std::string, std::string>> sheets;
    std::optional<std::string> shared_strings;
    std::optional<std::string> styles;
    int active_tab = -1;  // no bookViews when negative
    // Raw XML placed straight after the workbook opening tag, ahead of bookViews and sheets.
    std::string workbook_pr;

    // Sheet i is given sheetId, relationship id and part number i+1. For example, two sheets yield
    // rId1 and rId2, pointing to worksheets/sheet1.xml and sheet2.xml. Shared strings and styles
    // use rIdS and rIdT, so they never collide with sheet ids. The workbook and its rels are
    // appended last because the sheet loop fills them in.
    std::vector<std::pair<std::string, std::string>> parts() const {
        std::vector<std::pair<std::string, std::string>> out;
        out.emplace_back("[Content_Types].xml",
                         "<?xml version=\"1.0\"?><Types "
                         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
        // The package root relationship points readers to xl/workbook.xml.
        out.emplace_back("_rels/.rels",
                         std::string("<?xml version=\"1.0\"?><Relationships "
                                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                     "<Relationship Id=\"rId1\" Type=\"") +
                             REL_NS + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
        std::string workbook = std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + SHEET_NS +
                               "\" xmlns:r=\"" + REL_NS + "\">" + workbook_pr;
        // With active_tab at -1, no bookViews element is written, so readers fall back to their
        // own default active sheet.
        if (active_tab >= 0) {
            workbook += "<bookViews><workbookView activeTab=\"" + std::to_string(active_tab) + "\"/></bookViews>";
        }
        workbook += "<sheets>";
        std::string rels = "<?xml version=\"1.0\"?><Relationships "
                           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
        for (size_t i = 0; i < sheets.size(); ++i) {
            std::string n = std::to_string(i + 1);
            workbook += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
            rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + REL_NS + "/worksheet\" Target=\"worksheets/sheet" +
                    n + ".xml\"/>";
            out.emplace_back("xl/worksheets/sheet" + n + ".xml", sheets[i].second);
        }
        workbook += "</sheets></workbook>";
        if (shared_strings) {
            rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + REL_NS +
                    "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
            out.emplace_back("xl/sharedStrings.xml", *shared_strings);
        }
        if (styles) {
            rels += std::string("<Relationship Id=\"rIdT\" Type=\"") + REL_NS + "/styles\" Target=\"styles.xml\"/>";
            out.emplace_back("xl/styles.xml", *styles);
        }
        rels += "</Relationships>";
        out.emplace_back("xl/workbook.xml", workbook);
        out.emplace_back("xl/_rels/workbook.xml.rels", rels);
        return out;
    }
};

// What the action throws as an Error, or "(no error)".
inline std::string error_of(const std::function<void()>& action) {
    // Only Error is caught. Any other exception propagates and fails the test, and an action that
    // returns normally yields "(no error)".
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace tallowmere::testing
