// The review console's request handling without a socket: the gate, body
// shapes, Base64, the router's own answers and the API description.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "review/http_gate.h"
#include "review/json_out.h"
#include "review/request_body.h"
#include "review/routes.h"

namespace tallowmere {
namespace {

// Each text must decode to exactly the bytes listed, or be refused with nullopt; the refusals
// cover wrong lengths, misplaced or excess '=', blanks, line breaks and the URL-safe characters,
// so only the standard alphabet padded to a multiple of four passes.
TEST(Base64, StrictDecoding) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // The "+/+/" entry builds its expected string with an explicit length so that it holds exactly
    // three bytes.
    const Case cases[] = {
        {"", std::string()},
        {"QQ==", std::string("A")},
        {"QUI=", std::string("AB")},
        {"QUJD", std::string("ABC")},
        {"QUJDRA==", std::string("ABCD")},
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
        {"QQ=", std::nullopt},       // incomplete group
        {"QQ", std::nullopt},        // padding missing
        {"Q===", std::nullopt},      // three '='
        {"QUI==", std::nullopt},     // not a multiple of four
        {"QQ==QQ==", std::nullopt},  // '=' inside
        {"QU JD", std::nullopt},     // blank
        {"QUJD\n", std::nullopt},    // line break
        {"QU-_", std::nullopt},      // URL-safe alphabet
        {"====", std::nullopt},
    };
    // Streaming c.text after the expectation labels a failing case with its input.
    for (const Case& c : cases) EXPECT_EQ(base64_decode_strict(c.text), c.bytes) << c.text;
}

TEST(Base64, EncodesWhatItDecodes) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Piece n starts at n*30 and is n*7 long, so n=0 is empty and n=7 asks for 49 bytes from
    // offset 210 but gets 46, since substr stops at 256; the lengths 0, 7, 14, ..., 46 cover every
    // remainder modulo 3, and so every padding form, and the later offsets include bytes above
    // 127.
    for (size_t n = 0; n < 8; ++n) {
        std::string piece = all.substr(n * 30, n * 7);
        EXPECT_EQ(base64_decode_strict(base64_encode(piece)), piece);
    }
    // Four bytes make one full group plus one leftover byte, hence the two '=' at the end, the
    // same pair the decode table expects.
    EXPECT_EQ(base64_encode("ABCD"), "QUJDRA==");
}

// Wraps a braced list of name/value pairs in a HeaderList so the case tables below can build
// headers inside an aggregate initializer; the refusal cases with two Host or two Origin entries
// rely on the list keeping repeated names.
HeaderList headers_of(std::initializer_list<std::pair<std::string, std::string>> list) { return HeaderList(list); }

// is_allowed_host takes the Host value and one extra address; the cases accept loopback names in
// any case with an optional numeric port and IPv6 only in brackets, and refuse trailing dots,
// empty or non-numeric ports, user info, unbracketed IPv6, other loopback addresses and a
// six-digit port.
TEST(HttpGate, HostAllowList) {
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", true},         {"127.0.0.1:8000", true},   {"LOCALHOST:1", true},
        {"localhost", true},         {"[::1]:443", true},         {"[::1]", true},
        {"10.1.2.3:80", true},       {"evil.example:8000", false}, {"127.0.0.1.evil.example", false},
        {"localhost.", false},       {"", false},                 {"localhost:", false},
        {"localhost:80x", false},    {"user@localhost", false},   {"[::1", false},
        {"::1", false},              {"127.0.0.2", false},        {"127.0.0.1:123456", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_allowed_host(c.host, "10.1.2.3"), c.allowed) << c.host;
    // The extra address also matches in another letter case and, for IPv6, in its bracketed form
    // with a port.
    EXPECT_TRUE(is_allowed_host("[FE80::1]:9", "fe80::1"));
}

TEST(HttpGate, Refusals) {
    struct Case {
        const char* name;
        const char* method;
        HeaderList headers;
        bool refused;
    };
    const Case cases[] = {
        {"no_host", "GET", {}, true},
        {"two_hosts", "GET", headers_of({{"Host", "127.0.0.1"}, {"host", "127.0.0.1"}}), true},
        {"foreign_host", "GET", headers_of({{"Host", "attacker.example"}}), true},
        {"read_with_foreign_origin", "GET", headers_of({{"Host", "127.0.0.1:5"}, {"Origin", "http://x.example"}}), false},
        {"write_without_origin", "POST", headers_of({{"Host", "127.0.0.1:5"}}), false},
        {"write_same_origin", "POST", headers_of({{"Host", "127.0.0.1:5"}, {"Origin", "http://127.0.0.1:5"}}), false},
        {"write_same_origin_other_case", "DELETE",
         headers_of({{"host", "LocalHost:5"}, {"origin", "HTTP://localhost:5"}}), false},
        {"write_other_port", "POST", headers_of({{"Host", "127.0.0.1:5"}, {"Origin", "http://127.0.0.1:6"}}), true},
        {"write_other_name", "POST", headers_of({{"Host", "127.0.0.1:5"}, {"Origin", "http://localhost:5"}}), true},
        {"write_https_origin", "PUT", headers_of({{"Host", "127.0.0.1:5"}, {"Origin", "https://127.0.0.1:5"}}), true},
        {"write_null_origin", "PATCH", headers_of({{"Host", "127.0.0.1:5"}, {"Origin", "null"}}), true},
        {"write_two_origins", "POST",
         headers_of({{"Host", "127.0.0.1:5"}, {"Origin", "http://127.0.0.1:5"}, {"Origin", "http://127.0.0.1:5"}}),
         true},
        {"write_cross_site_fetch", "POST", headers_of({{"Host", "127.0.0.1:5"}, {"Sec-Fetch-Site", "cross-site"}}), true},
        {"write_same_origin_fetch", "POST", headers_of({{"Host", "127.0.0.1:5"}, {"Sec-Fetch-Site", "same-origin"}}),
         false},
        {"read_cross_site_fetch", "GET", headers_of({{"Host", "127.0.0.1:5"}, {"Sec-Fetch-Site", "cross-site"}}), false},
    };
    // The router test below shows what a refusal turns into: a 403 answer.
    for (const Case& c : cases) {
        EXPECT_EQ(refuse_request(c.method, c.headers, "127.0.0.1").has_value(), c.refused) << c.name;
    }
}

// Members absent from the body take the shape's defaults, and a member the shape does not name,
// such as "extra", is ignored rather than refused.
TEST(RequestBody, ReadsMembersWithDefaults) {
    RequestBody body = RequestBody::parse(R"({"name":"Coffee","patterns":["a","b"],"extra":[1,{}]})",
                                          save_rule_request_shape());
    EXPECT_EQ(body.text("name"), "Coffee");
    EXPECT_EQ(body.text_list("patterns"), (std::vector<std::string>{"a", "b"}));
    // The body has no priority, so 65 comes from the SaveRuleRequest shape's default.
    EXPECT_EQ(body.integer("priority"), 65);

    RequestBody row = RequestBody::parse(R"({"row_id":"x","note":""})", update_row_request_shape());
    // text_or_null tells an absent member (nullopt) apart from an empty one (an empty string).
    EXPECT_EQ(row.text_or_null("category"), std::nullopt);
    EXPECT_EQ(row.text_or_null("note"), std::string());

    struct Priority {
        const char* json;
        int64_t value;
    };
    // Integral numbers written as floats, such as 65.0 and 1e3, are accepted as integers; values
    // beyond the int64_t range clamp to INT64_MAX or INT64_MIN instead of failing.
    const Priority priorities[] = {{"500", 500}, {"-3", -3}, {"65.0", 65}, {"1e3", 1000},
                                   {"99999999999999999999", INT64_MAX}, {"-1e300", INT64_MIN}};
    for (const Priority& p : priorities) {
        std::string json = std::string(R"({"name":"n","terms":[],"priority":)") + p.json + "}";
        EXPECT_EQ(RequestBody::parse(json, save_editor_terms_request_shape()).integer("priority"), p.value) << p.json;
    }

    // The item's content comes back as the Base64 text it was sent as; take_upload_items does not
    // decode it.
    RequestBody upload = RequestBody::parse(R"({"files":[{"name":"a.pdf","content":"QQ=="}]})", upload_request_shape());
    std::vector<UploadItem> items = upload.take_upload_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "a.pdf");
    EXPECT_EQ(items[0].content, "QQ==");
}

// Each body must throw BodyProblems whose message starts with the given text (rfind at 0 is a
// prefix test); JSON syntax errors fix only the prefix, while shape errors list every problem in
// field order, joined by "; " with paths such as patterns[1] and files[0].content.
TEST(RequestBody, RefusalsNameEveryProblem) {
    struct Case {
        const char* json;
        const BodyShape& shape;
        const char* message;
    };
    // -1e999 overflows while parsing, so it counts as invalid JSON rather than a shape problem,
    // and so does the invalid UTF-8 byte in the last case; "[1]" is refused by kind, with the
    // shape's name in the message.
    const Case cases[] = {
        {"", update_row_request_shape(), "Request body is not valid JSON: "},
        {"{\"row_id\": }", update_row_request_shape(), "Request body is not valid JSON: "},
        {R"({"row_id":"r","note":-1e999})", update_row_request_shape(),
         "Request body is not valid JSON: number overflow parsing '-1e999'"},
        {"[1]", update_row_request_shape(), "Request body must be a JSON object (UpdateRowRequest), got a list."},
        {"{}", update_row_request_shape(), "Request body does not fit UpdateRowRequest: row_id: field required."},
        {R"({"row_id":1,"note":5,"category":null})", update_row_request_shape(),
         "Request body does not fit UpdateRowRequest: row_id: expected text, got an integer; note: expected text or "
         "null, got an integer."},
        {R"({"name":"n","patterns":"a"})", save_rule_request_shape(),
         "Request body does not fit SaveRuleRequest: patterns: expected a list of text, got text."},
        {R"({"name":"n","patterns":["a",null],"priority":"65"})", save_rule_request_shape(),
         "Request body does not fit SaveRuleRequest: patterns[1]: expected text, got null; priority: expected an "
         "integer, got text."},
        {R"({"name":"n","terms":[],"priority":1.5})", save_editor_terms_request_shape(),
         "Request body does not fit SaveEditorTermsRequest: priority: expected an integer, got a number."},
        {R"({"name":"n","terms":[],"priority":true})", save_editor_terms_request_shape(),
         "Request body does not fit SaveEditorTermsRequest: priority: expected an integer, got a boolean."},
        {R"({"files":[{"name":"a"},3]})", upload_request_shape(),
         "Request body does not fit UploadRequest: files[0].content: field required; files[1]: expected an "
         "UploadFileItem object, got an integer."},
        {"{\"source_file\":\"\xff\"}", unload_request_shape(), "Request body is not valid JSON: "},
    };
    for (const Case& c : cases) {
        try {
            RequestBody::parse(c.json, c.shape);
            // Reaching this line means a body that should fail was accepted.
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const BodyProblems& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.json << "\n" << e.what();
        }
    }
}

// Upload bodies, whatever their form, give the items the general JSON reader
// finds in them, or the refusal it gives.
TEST(RequestBody, UploadBodiesReadAsJsonReadsThem) {
    // The bodies vary whitespace, member order, escapes, UTF-8, repeated keys, extra members and
    // empty lists, and include broken forms: raw tabs, invalid bytes, a trailing comma, trailing
    // text, truncation and an object where a list belongs.
    const std::string bodies[] = {
        R"({"files":[{"name":"a.pdf","content":"QUJD"},{"content":"RA==","name":"b.csv"}]})",
        " \r\n{ \"files\" :\t[ { \"name\" : \"a.pdf\" , \"content\" : \"QQ==\" } ] }\n",
        R"({"files":[]})",
        "{\"files\":[{\"name\":\"caf\xC3\xA9 \xE2\x82\xAC.pdf\",\"content\":\"\"}]}",
        R"({"files":[{"name":"a\"b.pdf","content":"QQ=="}]})",
        R"({"files":[{"name":"a\u00e9.pdf","content":"QQ=="}]})",
        R"({"files":[{"name":"a.pdf","content":"QQ==","name":"b.pdf"}]})",
        R"({"files":[{"name":"a.pdf","content":"QQ==","size":3}]})",
        R"({"files":[{"name":"a.pdf","content":"QQ=="}],"files":[]})",
        R"({"files":[{"name":"a.pdf"}]})",
        R"({"files":[{"name":"a.pdf","content":5}]})",
        "{\"files\":[{\"name\":\"a\tb.pdf\",\"content\":\"QQ==\"}]}",
        "{\"files\":[{\"name\":\"\xff.pdf\",\"content\":\"QQ==\"}]}",
        R"({"files":[{"name":"a.pdf","content":"QQ=="},]})",
        R"({"files":[{"name":"a.pdf","content":"QQ=="}]} x)",
        R"({"files":[{"name":"a.pdf","content":"QQ==)",
        R"({"files":{"name":"a.pdf","content":"QQ=="}})",
    };
    // For each body the expected outcome comes from nlohmann::json: parse it, pass the re-dumped
    // text through the shape for the shape's refusals, then collect each item's name and content.
    for (const std::string& body : bodies) {
        std::vector<UploadItem> expected;
        std::optional<std::string> refusal;
        try {
            nlohmann::json root = nlohmann::json::parse(body);
            // Dumping the parsed tree first means the only refusals that can come from this call
            // are the shape's own.
            RequestBody::parse(root.dump(), upload_request_shape());  // the shape's refusals
            for (const auto& item : root["files"]) expected.push_back({item["name"], item["content"]});
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        try {
            RequestBody read = RequestBody::parse(body, upload_request_shape());
            std::vector<UploadItem> items = read.take_upload_items();
            // The message dereferences refusal only when the assertion fails, which is exactly
            // when a refusal was recorded.
            ASSERT_FALSE(refusal) << body << "\naccepted, yet: " << *refusal;
            ASSERT_EQ(items.size(), expected.size()) << body;
            for (size_t i = 0; i < items.size(); ++i) {
                EXPECT_EQ(items[i].name, expected[i].name) << body;
                EXPECT_EQ(items[i].content, expected[i].content) << body;
            }
        } catch (const BodyProblems& e) {
            // A BodyProblems refusal is correct only where the reference also refused; the two
            // messages are not compared.
            EXPECT_TRUE(refusal) << body << "\nrefused: " << e.what();
        }
    }
}

// 200000 nested brackets must end in BodyProblems rather than one recursion per level; in the
// second body the outer object plus MAX_DEPTH - 1 arrays reach exactly MAX_DEPTH levels, which is
// still accepted, and the unknown "x" is ignored.
TEST(RequestBody, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    std::string deep = "{\"name\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_THROW(RequestBody::parse(deep, add_category_request_shape()), BodyProblems);
    std::string nested = "{\"name\":\"n\",\"x\":" + std::string(RequestBody::MAX_DEPTH - 1, '[') +
                         std::string(RequestBody::MAX_DEPTH - 1, ']') + "}";
    EXPECT_EQ(RequestBody::parse(nested, add_category_request_shape()).text("name"), "n");
}

TEST(JsonOut, EscapesAndKeepsUtf8) {
    std::string out;
    append_json_string(out, "a\"b\\c\n\x01\xc3\xa9\xff\xed\xa0\x80");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\xc3\xa9\\ufffd\\ufffd\\ufffd\\ufffd\"");
    EXPECT_EQ(detail_json("Row not found."), R"({"detail":"Row not found."})");
}

class RouterTest : public ::testing::Test {
protected:
    RouterTest() : router(make_routes(), "127.0.0.1") {}

    // The echo route reads row_id and throws on two sentinel ids to show how the router turns
    // errors into answers; the job route has a path template and a query default; the page route
    // is marked not described, so it is left out of the API description.
    static std::vector<Route> make_routes() {
        std::vector<Route> routes;
        Route echo;
        echo.method = "POST";
        echo.path = "/api/rows/update";
        echo.operation_id = "api_update_row";
        echo.summary = "Edit one row.";
        echo.body = &update_row_request_shape();
        echo.answers = {{200, "the document"}, {404, "\"Row not found.\""}};
        echo.handler = [](RouteCall& call) {
            std::string id = call.body->text("row_id");
            if (id == "missing") throw HttpError(404, "Row not found.");
            if (id == "boom") throw std::runtime_error("boom");
            return HttpAnswer::json(detail_json(id));
        };
        routes.push_back(echo);
        Route job;
        job.method = "GET";
        job.path = "/api/upload/jobs/{job_id}";
        job.operation_id = "api_upload_job";
        job.summary = "Poll a job.";
        // The format query value defaults to "csv" when the request has none.
        job.query = {{"format", std::string_view("csv"), false, "the format"}};
        job.answers = {{200, "the job payload"}};
        job.handler = [](RouteCall& call) {
            // path_values holds the template's segments in order, so at(0) is the job_id.
            return HttpAnswer::json(detail_json(call.path_values.at(0) + "/" + call.query_value("format", "csv")));
        };
        routes.push_back(job);
        Route page;
        page.method = "GET";
        page.path = "/";
        page.described = false;
        page.handler = [](RouteCall&) { return HttpAnswer::json("{}"); };
        routes.push_back(page);
        return routes;
    }

    // The default Host is loopback, so requests pass the gate unless a case sends other headers.
    HttpAnswer send(std::string_view method, std::string_view path, std::string_view body = "",
                    HeaderList headers = {{"Host", "127.0.0.1:9"}}, QueryList query = {}) {
        return router.answer(IncomingRequest{method, path, query, headers, body});
    }

    Router router;
};

// HttpError becomes its status with a detail body, any other exception becomes a plain 500, a
// shape refusal becomes 422, HEAD is answered like GET, an empty template segment does not match
// (404), and a known path with another method, OPTIONS included, gives 405.
TEST_F(RouterTest, AnswersByTable) {
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"handler", "POST", "/api/rows/update", R"({"row_id":"r1"})", 200, R"({"detail":"r1"})"},
        {"refusal", "POST", "/api/rows/update", R"({"row_id":"missing"})", 404, R"({"detail":"Row not found."})"},
        {"failure", "POST", "/api/rows/update", R"({"row_id":"boom"})", 500, "Internal Server Error"},
        {"bad_body", "POST", "/api/rows/update", R"({"note":"x"})", 422,
         R"({"detail":"Request body does not fit UpdateRowRequest: row_id: field required."})"},
        {"path_value", "GET", "/api/upload/jobs/abc", "", 200, R"({"detail":"abc/csv"})"},
        {"head_as_get", "HEAD", "/api/upload/jobs/abc", "", 200, R"({"detail":"abc/csv"})"},
        {"empty_path_value", "GET", "/api/upload/jobs/", "", 404, R"({"detail":"Not Found"})"},
        {"unknown_path", "GET", "/api/nothing", "", 404, R"({"detail":"Not Found"})"},
        {"wrong_method", "DELETE", "/api/rows/update", "", 405, R"({"detail":"Method Not Allowed"})"},
        {"options", "OPTIONS", "/api/rows/update", "", 405, R"({"detail":"Method Not Allowed"})"},
    };
    for (const Case& c : cases) {
        HttpAnswer a = send(c.method, c.path, c.body);
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.body, c.answer) << c.name;
    }
    // A foreign Origin on a write is refused with 403 before the handler runs.
    HttpAnswer refused = send("POST", "/api/rows/update", R"({"row_id":"r1"})",
                              {{"Host", "127.0.0.1:9"}, {"Origin", "http://evil.example"}});
    EXPECT_EQ(refused.status, 403);
    HttpAnswer wrong = send("DELETE", "/api/rows/update");
    // The 405 answer carries one Allow header listing the methods registered for the path, here
    // only POST.
    ASSERT_EQ(wrong.headers.size(), 1u);
    EXPECT_EQ(wrong.headers[0], (std::pair<std::string, std::string>("Allow", "POST")));
    // With the query name repeated, the last value wins, so the answer is j/xlsx.
    HttpAnswer twice = send("GET", "/api/upload/jobs/j", "", {{"Host", "127.0.0.1:9"}},
                            {{"format", "csv"}, {"format", "xlsx"}});
    EXPECT_EQ(twice.body, R"({"detail":"j/xlsx"})");
}

// The description leaves out the undescribed "/" route, so two paths remain; the body is
// referenced as a named component schema, required lists only row_id, note defaults to null, and
// the path parameter comes before the query one.
TEST_F(RouterTest, DescriptionListsEveryDescribedRoute) {
    ApiInfo info{"Tallowmere Review API", "dev", "Local-only."};
    auto spec = nlohmann::json::parse(openapi_json(info, router.routes()));
    EXPECT_EQ(spec["info"]["title"], "Tallowmere Review API");
    EXPECT_EQ(spec["info"]["version"], "dev");
    EXPECT_EQ(spec["paths"].size(), 2u);
    EXPECT_FALSE(spec["paths"].contains("/"));
    auto update = spec["paths"]["/api/rows/update"]["post"];
    EXPECT_EQ(update["operationId"], "api_update_row");
    EXPECT_EQ(update["requestBody"]["content"]["application/json"]["schema"]["$ref"],
              "#/components/schemas/UpdateRowRequest");
    auto schema = spec["components"]["schemas"]["UpdateRowRequest"];
    EXPECT_EQ(schema["required"], nlohmann::json::array({"row_id"}));
    EXPECT_EQ(schema["properties"]["note"]["default"], nullptr);
    auto job = spec["paths"]["/api/upload/jobs/{job_id}"]["get"];
    EXPECT_EQ(job["parameters"][0]["name"], "job_id");
    EXPECT_EQ(job["parameters"][0]["in"], "path");
    EXPECT_EQ(job["parameters"][1]["schema"]["default"], "csv");

    // The HTML page shows the same routes and schema names, escaping the quotes in answer
    // descriptions as &quot;.
    std::string html = api_docs_html(info, router.routes());
    EXPECT_NE(html.find("<h1>Tallowmere Review API</h1>"), std::string::npos);
    EXPECT_NE(html.find("/api/rows/update"), std::string::npos);
    EXPECT_NE(html.find("UpdateRowRequest"), std::string::npos);
    EXPECT_NE(html.find("/api/upload/jobs/{job_id}"), std::string::npos);
    EXPECT_NE(html.find("&quot;Row not found.&quot;"), std::string::npos);
}

}  // namespace
}  // namespace tallowmere
