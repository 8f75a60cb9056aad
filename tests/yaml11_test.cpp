/*
 * These tests check that load_yaml resolves YAML 1.1 documents exactly as PyYAML's safe_load does,
 * that its errors name the source and position, and that yaml_scalar writes text which both
 * readers read back unchanged. Each resolved value is reduced by canon() in C++ and by a Python
 * canon of the same shape, so a single string comparison checks both type and content. The Python
 * oracle runs through run_python, takes its input on stdin and prints one line per document in
 * input order. Results are paired with cases by index, so the table order and the printed order
 * must stay aligned.
 */
#include "base/yaml11.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/error.h"
#include "base/json_writer.h"
#include "base/pytext.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::run_python;

// One line per value that tells its type and content apart, written the same
// way by the Python oracle below: 1 and 1.0 and '1' and True all differ.
std::string canon(const Value& v) {
    // Every case must print exactly what the Python canon prints for the same value. Int and
    // BigInt share the "int:" prefix, so a value past 64 bits still compares equal to Python's
    // unbounded int.
    switch (v.kind()) {
    case Value::Kind::Null: return "None";
    case Value::Kind::Bool: return v.as_bool() ? "bool:True" : "bool:False";
    case Value::Kind::Int:
    case Value::Kind::BigInt: return "int:" + to_text(v);
    // The table expects 1.10 to print as float:1.1, so repr_double has to give the shortest
    // round-tripping form, as Python's repr does.
    case Value::Kind::Double: return "float:" + repr_double(v.as_double());
    case Value::Kind::Text: return "str:" + repr_string(v.as_text());
    // Dates and timestamps land here. type_name plus as_text must spell "date:2024-01-15" or
    // "datetime:2001-12-14 21:59:43.100000-05:00" the way Python's str does.
    case Value::Kind::Other: return v.type_name() + ":" + v.as_text();
    case Value::Kind::List: {
        std::string out = "[";
        for (const Value& item : v.as_list()) out += canon(item) + ",";
        return out + "]";
    }
    case Value::Kind::Map: {
        std::string out = "{";
        // Python prints keys as repr(str(k)), so the table expects the keys yes, 2 and ~ to come
        // out as 'True', '2' and 'None'. Keys print in as_map order. In the merge case, x and z
        // come before w, so merged keys must precede the map's own keys.
        for (const auto& [key, item] : v.as_map()) out += repr_string(key) + "=" + canon(item) + ",";
        return out + "}";
    }
    }
    // Reached only for a kind the switch does not list. It mirrors the Python fallback '?'.
    return "?";
}

// Any exception while loading a document prints ERROR. The comparison therefore checks only that a
// document is refused, not the message; messages are covered by ErrorsNameTheSourceAndPlace.
const char* PYTHON_CANON = R"(
import datetime, json, sys, yaml
def canon(v):
    if v is None: return 'None'
    if isinstance(v, bool): return 'bool:' + str(v)
    if isinstance(v, int): return 'int:' + str(v)
    if isinstance(v, float): return 'float:' + repr(v)
    if isinstance(v, str): return 'str:' + repr(v)
    if isinstance(v, datetime.datetime): return 'datetime:' + str(v)
    if isinstance(v, datetime.date): return 'date:' + str(v)
    if isinstance(v, list): return '[' + ''.join(canon(i) + ',' for i in v) + ']'
    if isinstance(v, dict): return '{' + ''.join(repr(str(k)) + '=' + canon(i) + ',' for k, i in v.items()) + '}'
    return '?'
for doc in json.load(sys.stdin):
    try:
        print(canon(yaml.safe_load(doc)))
    except Exception:
        print('ERROR')
)";

// std::getline drops the empty piece after a final newline, so "a\nb\n" yields two lines and the
// count matches the documents printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One table row. The document is fed unchanged to both readers.
struct ResolveCase {
    const char* document;
    const char* expected;  // canon() of the value, or ERROR
};

// Scalars and documents as PyYAML's safe_load reads them. The expectations
// are checked against PyYAML itself as well as against load_yaml.
const ResolveCase RESOLVE_CASES[] = {
    // The manifest lines that matter most.
    {"version: 1.10", "{'version'=float:1.1,}"},
    {"version: \"0.1.0\"", "{'version'=str:'0.1.0',}"},
    {"version: 0.1.0", "{'version'=str:'0.1.0',}"},
    {"version: 2", "{'version'=int:2,}"},
    {"is_fallback: yes", "{'is_fallback'=bool:True,}"},
    {"is_fallback: 'false'", "{'is_fallback'=str:'false',}"},
    {"confidence_threshold: \"0.8\"", "{'confidence_threshold'=str:'0.8',}"},
    // Booleans: YAML 1.1 words in three spellings each; y and n stay text.
    {"k: [yes, Yes, YES, no, No, NO, true, True, TRUE, false, FALSE, on, On, ON, off, Off, OFF]",
     "{'k'=[bool:True,bool:True,bool:True,bool:False,bool:False,bool:False,bool:True,bool:True,bool:True,"
     "bool:False,bool:False,bool:True,bool:True,bool:True,bool:False,bool:False,bool:False,],}"},
    {"k: [y, n, Y, N, tRUE, oN]", "{'k'=[str:'y',str:'n',str:'Y',str:'N',str:'tRUE',str:'oN',],}"},
    // Nulls.
    {"k: [~, null, Null, NULL, nUll, '', ]", "{'k'=[None,None,None,None,str:'nUll',str:'',],}"},
    {"k:", "{'k'=None,}"},
    // Integers: hex, binary, octal with a leading zero, underscores, base 60.
    {"k: [0x1F, 0b101, -0b101, 012, 0o17, 09, 1_000, +12, -0, 0_, 00]",
     "{'k'=[int:31,int:5,int:-5,int:10,str:'0o17',str:'09',int:1000,int:12,int:0,int:0,int:0,],}"},
    {"k: [1:30, -1:30, 190:20:30, 0:30, 1:60]", "{'k'=[int:90,int:-90,int:685230,str:'0:30',str:'1:60',],}"},
    {"k: [123456789012345678901234567890, 0x123456789abcdef0123, -9223372036854775808, 9223372036854775808]",
     "{'k'=[int:123456789012345678901234567890,int:5373003642731685151011,int:-9223372036854775808,"
     "int:9223372036854775808,],}"},
    // Floats need a point; an exponent needs its sign.
    {"k: [.5, -.5, +.5, 1., 1__.__, -1_2.5_0, 0.]",
     "{'k'=[float:0.5,str:'-.5',str:'+.5',float:1.0,float:1.0,float:-12.5,float:0.0,],}"},
    {"k: [1e3, 1.0e3, 1.0e+3, 1e-3, 6.8523015e+5, 685.230_15e+03, 1.5e+400]",
     "{'k'=[str:'1e3',str:'1.0e3',float:1000.0,str:'1e-3',float:685230.15,float:685230.15,float:inf,],}"},
    {"k: [+.inf, -.Inf, .INF, .NaN, .nan, .Nan]", "{'k'=[float:inf,float:-inf,float:inf,float:nan,float:nan,str:'.Nan',],}"},
    {"k: [1:30.5, 190:20:30.15]", "{'k'=[float:90.5,float:685230.15,],}"},
    // Dates and timestamps.
    {"k: [2024-01-15, 2024-1-5, 2001-12-14t21:59:43.10-05:00, 2001-12-14 21:59:43.10 Z]",
     "{'k'=[date:2024-01-15,str:'2024-1-5',datetime:2001-12-14 21:59:43.100000-05:00,"
     "datetime:2001-12-14 21:59:43.100000+00:00,],}"},
    {"k: [2024-01-01 10:00:00-0, 2024-01-01 10:00:00.1234567, 2024-01-01   1:02:03, 2024-01-01T10:00:00 +5:99]",
     "{'k'=[datetime:2024-01-01 10:00:00+00:00,datetime:2024-01-01 10:00:00.123456,"
     "datetime:2024-01-01 01:02:03,datetime:2024-01-01 10:00:00+06:39,],}"},
    // Quoted and block scalars are always text; explicit tags convert.
    {"k: ['12', \"yes\", \"~\"]", "{'k'=[str:'12',str:'yes',str:'~',],}"},
    {"k: |\n  12\n", "{'k'=str:'12\\n',}"},
    {"k: \"\\N\\_\\x41\\L\"", "{'k'=str:'\\x85\\xa0A\\u2028',}"},
    {"k: [!!str 12, !!int '12', !!float 1, !!bool yes, !!null x, !!str null]",
     "{'k'=[str:'12',int:12,float:1.0,bool:True,None,str:'null',],}"},
    // Documents: empty streams, keys, duplicates and merges.
    {"", "None"},
    {"---\n", "None"},
    {"# only a comment\n", "None"},
    {"[]", "[]"},
    {"a: 1\na: 2\nb: 3", "{'a'=int:2,'b'=int:3,}"},
    {"yes: 1\n2: 2\n~: 3", "{'True'=int:1,'2'=int:2,'None'=int:3,}"},
    {"base: &b {x: 1, y: 2}\nk:\n  <<: *b\n  y: 3", "{'base'={'x'=int:1,'y'=int:2,},'k'={'x'=int:1,'y'=int:3,},}"},
    {"a: &a {x: 1}\nb: &b {x: 2, z: 2}\nk:\n  w: 0\n  <<: [*a, *b]", "{'a'={'x'=int:1,},'b'={'x'=int:2,'z'=int:2,},"
                                                                "'k'={'x'=int:1,'z'=int:2,'w'=int:0,},}"},
    {"k: &v [1, 2]\nl: *v", "{'k'=[int:1,int:2,],'l'=[int:1,int:2,],}"},
    // What PyYAML refuses.
    {"k: 2024-02-30", "ERROR"},
    {"k: 0x_", "ERROR"},
    {"k: =", "ERROR"},
    {"k: <<", "ERROR"},
    {"a: 1\n---\nb: 2\n", "ERROR"},
    {"k: [1, 2", "ERROR"},
    {"k: !foo x", "ERROR"},
    {"k: !!int abc", "ERROR"},
};

// Every Error becomes ERROR so refusals compare with the oracle's output. Other exception types
// propagate and fail the test.
std::string load_canon(const std::string& document) {
    try {
        return canon(load_yaml(document));
    } catch (const Error&) {
        return "ERROR";
    }
}

// All documents go to Python in one run as a JSON list. repr escapes line breaks inside strings,
// so each document prints exactly one line, even "k: |\n  12\n".
TEST(Yaml11, ResolvesLikePyYaml) {
    Value documents = Value::list();
    for (const ResolveCase& c : RESOLVE_CASES) documents.push_back(Value(c.document));
    auto py = run_python(PYTHON_CANON, to_json(documents));
    ASSERT_EQ(py.exit_code, 0) << py.err;
    auto oracle = lines_of(py.out);
    // Stops before indexing if Python printed a different number of lines, which keeps oracle[i]
    // and RESOLVE_CASES[i] about the same document.
    ASSERT_EQ(oracle.size(), std::size(RESOLVE_CASES));
    for (size_t i = 0; i < oracle.size(); ++i) {
        const ResolveCase& c = RESOLVE_CASES[i];
        // Two separate expectations. The first flags a wrong table entry, the second a load_yaml
        // that disagrees with a correct one.
        EXPECT_EQ(oracle[i], c.expected) << "PyYAML disagrees with the table on: " << c.document;
        EXPECT_EQ(load_canon(c.document), c.expected) << "document: " << c.document;
    }
}

// A document and the full text e.what() must return.
struct ErrorCase {
    const char* document;
    const char* message;
};

// With a source name, messages read "Invalid YAML in <name> at line L, column C: ...", counting
// from 1. In "k: 2024-02-30", column 4 is the first character after "k: ", where the bad scalar
// starts. Conversion failures reuse Python's own wording, for example the timedelta and int()
// texts.
TEST(Yaml11, ErrorsNameTheSourceAndPlace) {
    const ErrorCase cases[] = {
        {"k: 'a'\n  b", "Invalid YAML in m.yaml at line 2, column 3: end of map not found"},
        {"a: 1\n---\nb: 2\n", "Invalid YAML in m.yaml at line 2, column 1: expected a single document in the stream"},
        {"k: 2024-02-30", "Invalid YAML in m.yaml at line 1, column 4: day is out of range for month"},
        {"k: 2024-13-01", "Invalid YAML in m.yaml at line 1, column 4: month must be in 1..12"},
        {"k: 2024-01-01 10:00:00 +24:00",
         "Invalid YAML in m.yaml at line 1, column 4: offset must be a timedelta strictly between "
         "-timedelta(hours=24) and timedelta(hours=24), not datetime.timedelta(days=1)."},
        {"k: 0b_", "Invalid YAML in m.yaml at line 1, column 4: invalid literal for int() with base 2: ''"},
        {"k: !!float abc", "Invalid YAML in m.yaml at line 1, column 4: could not convert string to float: 'abc'"},
        {"k: !foo x", "Invalid YAML in m.yaml at line 1, column 4: could not determine a constructor for the tag '!foo'"},
        {"k: =",
         "Invalid YAML in m.yaml at line 1, column 4: could not determine a constructor for the tag "
         "'tag:yaml.org,2002:value'"},
        {"a: &a [*a]", "Invalid YAML in m.yaml at line 1, column 8: recursive aliases are not supported"},
        {"? [a]\n: 1", "Invalid YAML in m.yaml at line 1, column 3: found unhashable key"},
        {"k:\n  <<: 3", "Invalid YAML in m.yaml at line 2, column 7: expected a mapping or list of mappings for merging"},
    };
    // ADD_FAILURE rather than FAIL, so one document that loads without error does not stop the
    // remaining cases.
    for (const ErrorCase& c : cases) {
        try {
            load_yaml(c.document, "m.yaml");
            ADD_FAILURE() << "no error for: " << c.document;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << "document: " << c.document;
        }
    }
}

// Without a source name the " in <name>" part is left out of the message.
TEST(Yaml11, ErrorWithoutSourceName) {
    try {
        load_yaml("k: [1, 2");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid YAML at line 1, column 1: end of sequence flow not found");
    }
}

// -0x10000000000000000 is minus two to the sixty-fourth, one past the int64 range, so it must
// become BigInt. A power of two is exact as a double, so the == comparison holds.
TEST(Yaml11, BigIntegersKeepDigitsAndNearestDouble) {
    Value v = resolve_plain_scalar("-0x10000000000000000");
    ASSERT_EQ(v.kind(), Value::Kind::BigInt);
    EXPECT_EQ(v.as_text(), "-18446744073709551616");
    // For 400 nines the BigInt still resolves, but converting it to a number must throw, since it
    // exceeds the largest finite double.
    EXPECT_EQ(v.as_double(), -18446744073709551616.0);
    // Beyond the doubles' range, as Python's float() of such an int.
    EXPECT_THROW(to_number(resolve_plain_scalar(std::string(400, '9'))), Error);
}

// Texts a YAML 1.1 reader would take for something else, or could not read
// back, if they were written without quotes.
const std::vector<std::string>& awkward_texts() {
    // A function-local static is built once on first call, and the returned reference stays valid.
    // It covers bool, null and number look-alikes, indicator characters, edge spaces, control and
    // non-ASCII characters, and one text over 600 characters. The NUL entry uses the length-taking
    // constructor because a C literal would end at the NUL.
    static const std::vector<std::string> texts = {
        "yes", "No", "ON", "off", "y", "n", "true", "True", "FALSE", "null", "Null", "NULL", "~", "", " ", "1.10",
        "1e3", "1.0e+3", "0x1F", "0o17", "017", "0b101", "1_000", "1:30", "12:30:45", "-1", "+1", "1", "0", "-0",
        ".5", ".inf", "-.Inf", ".NaN", "nan", "inf", "None", "2024-01-02", "2024-01-02 10:00:00", "2024-02-30",
        "- x", "-x", "-", "--", "a: b", "a:b", "a:", ":a", ":", "? x", "?x", "?", "#tag", "a #b", "a#b", "#", "&anchor",
        "*alias", "!tag", "!!str", "|", ">", "'quoted'", "\"dq\"", "%percent", "@at", "`tick", "[flow]", "{a: 1}",
        "a, b", "a [b]", ",a", "a,", "  lead", "trail  ", "\ttab", "tab\tin", "line\nbreak", "trailing\n", "cr\rx",
        std::string("nul\x00", 4), "bell\x07", "del\x7f", "nel\xc2\x85", "ls\xe2\x80\xa8", "BOM\xef\xbb\xbfin",
        "\xef\xbb\xbf", "café", "ΣΊΣΥΦΟΣ", "日本語", "emoji 😀", "\xc2\xa0x", "x\xc2\xa0", "\xe3\x80\x80x",
        "---", "--- x", "...", "... x", "<<", "=", "a\\b", "\\", "'", "''", "\"", "a'b", "it's", "a | b",
        "a > b", "1,000", "Yes please", "at&t (wireless)", "\\bdirect deposit(?=\\b|[a-z0-9])",
        "uber\\s*\\*?\\s*eats", "[^a-z]", "(?i)x", "a\\ b", "\\(", "x{0,40}", "%", "key: value # c",
        std::string(300, 'w') + " long " + std::string(300, 'w'),
    };
    return texts;
}

// The expected spellings show the rule: plain when the text would read back as the same string,
// single quotes when it would resolve to another type or starts with an indicator or space, and
// double quotes with escapes for line breaks, tabs and control or separator characters.
TEST(Yaml11, ScalarsAreQuotedOnlyWhereNeeded) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"Food & Dining", "Food & Dining"},
        {"café", "café"},
        {"at&t (wireless)", "at&t (wireless)"},
        {"\\bzelle\\b|cash ?app", "\\bzelle\\b|cash ?app"},
        {"yes", "'yes'"},
        {"1.10", "'1.10'"},
        {"0x1F", "'0x1F'"},
        {"~", "'~'"},
        {"", "''"},
        {"- x", "'- x'"},
        {"a: b", "'a: b'"},
        {"#tag", "'#tag'"},
        {" lead", "' lead'"},
        {"it's", "it's"},
        {"'q'", "'''q'''"},
        {"line\nbreak", "\"line\\nbreak\""},
        {"tab\there", "\"tab\\there\""},
        {"bell\x07", "\"bell\\x07\""},
        {"ls\xe2\x80\xa8", "\"ls\\u2028\""},
    };
    for (const auto& c : cases) EXPECT_EQ(yaml_scalar(c.text), c.written) << repr_string(c.text);
    // A lone 0xFF byte is not valid UTF-8, so yaml_scalar refuses it rather than write it.
    EXPECT_THROW(yaml_scalar("\xff"), Error);
}

TEST(Yaml11, WrittenScalarsReadBackUnchanged) {
    // Each text as a map value and as a list item, read back by load_yaml and
    // by PyYAML.
    const auto& texts = awkward_texts();
    std::vector<std::string> documents;
    // Each text is tried in two contexts, as a map value after "key: " and as a block list item
    // after "- ". A scalar safe in one may still break the other.
    for (const std::string& t : texts) documents.push_back("key: " + yaml_scalar(t) + "\nlist:\n- " + yaml_scalar(t) + "\n");
    for (size_t i = 0; i < texts.size(); ++i) {
        Value v = load_yaml(documents[i]);
        ASSERT_TRUE(v.is_map()) << documents[i];
        // Comparing canon strings catches a type change, such as yes read back as a bool, and not
        // only different characters.
        EXPECT_EQ(canon(*v.find("key")), canon(Value(texts[i]))) << documents[i];
        Value list = Value::list();
        list.push_back(Value(texts[i]));
        EXPECT_EQ(canon(*v.find("list")), canon(list)) << documents[i];
    }
    // The input is 2n hex lines, the n documents followed by the n texts. Hex keeps newlines, NUL
    // and carriage returns from splitting lines in transit. The script compares against the exact
    // structure {'key': text, 'list': [text]}.
    const char* oracle = R"(
import sys, yaml
lines = sys.stdin.read().split('\n')
n = len(lines) // 2
for doc, text in zip(lines[:n], lines[n:2 * n]):
    data = yaml.safe_load(bytes.fromhex(doc).decode())
    want = bytes.fromhex(text).decode()
    print('ok' if data == {'key': want, 'list': [want]} else 'MISMATCH %r %r' % (data, want))
)";
    // Documents first, then texts, matching the lines[:n] and lines[n:2n] split in the script.
    std::vector<std::string> input = documents;
    input.insert(input.end(), texts.begin(), texts.end());
    auto result = run_python(oracle, testing::hex_lines(input));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines(result.out);
    size_t i = 0;
    // i counts the printed lines. The check after the loop confirms Python answered once per text,
    // so no document went unchecked.
    for (std::string line; std::getline(lines, line); ++i) EXPECT_EQ(line, "ok") << documents[i];
    EXPECT_EQ(i, texts.size());
}

}  // namespace
}  // namespace tallowmere
