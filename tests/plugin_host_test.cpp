/*
 * Tests host_python_module, which loads a Python source file as a module and returns a shared
 * PluginModule whose detect, parse and has_member calls run plug-in code and return Values. The
 * tests cover how Python results become Values, conversion to numbers, argument passing, the
 * interpreter's environment and extension modules, and exceptions surfacing as PluginError with a
 * type name and traceback. They also cover load failures, a fresh module on each load, the
 * compiled-code cache under XDG_CACHE_HOME with its permission checks, and calls from several
 * threads running one at a time.
 */
#include "adapters/plugin_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/pytext.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::TempDir;
using testing::write_file;

// Overwrites parser.py on every call, so two hosts in one directory load whatever source was
// written last.
std::shared_ptr<PluginModule> host(const TempDir& dir, const std::string& source,
                                   const std::string& name = "tallowmere_parser_test") {
    std::string path = (dir / "parser.py").string();
    write_file(path, source);
    return host_python_module(path, name);
}

// Type and content in one line: tells 1, 1.0, '1', True and None apart.
std::string canon(const Value& v) {
    // BigInt prints its exact digits, then "~" and its double. Other prints the Python type name
    // and its text. Lists and maps end each item with a comma, so (1, 'a') prints
    // "[int:1,str:'a',]". Map entries come in as_map's order, which the cases show is the dict's
    // insertion order.
    switch (v.kind()) {
    case Value::Kind::Null: return "None";
    case Value::Kind::Bool: return v.as_bool() ? "bool:True" : "bool:False";
    case Value::Kind::Int: return "int:" + to_text(v);
    case Value::Kind::BigInt: return "bigint:" + v.as_text() + "~" + repr_double(v.as_double());
    case Value::Kind::Double: return "float:" + repr_double(v.as_double());
    case Value::Kind::Text: return "str:" + repr_string(v.as_text());
    case Value::Kind::Other: return v.type_name() + ":" + v.as_text();
    case Value::Kind::List: {
        std::string out = "[";
        for (const Value& item : v.as_list()) out += canon(item) + ",";
        return out + "]";
    }
    case Value::Kind::Map: {
        std::string out = "{";
        for (const auto& [key, item] : v.as_map()) out += repr_string(key) + "=" + canon(item) + ",";
        return out + "}";
    }
    }
    // Reached only by a kind outside the enumerators handled above.
    return "?";
}

// detect() evaluates its text, so each case is one Python expression.
const char* EVAL_PLUGIN = R"(
import decimal, enum
def detect(full_text):
    return eval(full_text)
def parse(full_text, source_file):
    return {}
)";

TEST(PluginHost, ResultsBecomeValues) {
    struct Case {
        std::string expression;
        std::string expected;
    };
    // The smallest 64-bit integer stays Int, 2**70 becomes BigInt, and -(10**400) has a double of
    // -inf. Tuples become lists. Non-text dict keys become their str(), as in '1', 'None' and '(1,
    // 2)'. An IntEnum converts as its int. Decimal, bytes and set become Other with their type
    // name. In the list that contains itself, the outer list converts once and its self reference
    // becomes Other, printed as Python's repr.
    const Case cases[] = {
        {"True", "bool:True"},
        {"False", "bool:False"},
        {"None", "None"},
        {"7", "int:7"},
        {"-9223372036854775808", "int:-9223372036854775808"},
        {"2**70", "bigint:1180591620717411303424~1.1805916207174113e+21"},
        {"-(10**400)", "bigint:-1" + std::string(400, '0') + "~-inf"},
        {"0.5", "float:0.5"},
        {"float('-inf')", "float:-inf"},
        {"'Ünïcode €'", "str:'Ünïcode €'"},
        {"(1, 'a')", "[int:1,str:'a',]"},
        {"[[], ()]", "[[],[],]"},
        {"{'b': {'c': [1.5, None]}, 'a': True}", "{'b'={'c'=[float:1.5,None,],},'a'=bool:True,}"},
        {"{1: 'x', None: 2, (1, 2): 3}", "{'1'=str:'x','None'=int:2,'(1, 2)'=int:3,}"},
        {"{'a': 1, 'é': 'ü', 'n': None, 'f': 0.5, 't': True, 'big': 2**70}",
         "{'a'=int:1,'é'=str:'ü','n'=None,'f'=float:0.5,'t'=bool:True,"
         "'big'=bigint:1180591620717411303424~1.1805916207174113e+21,}"},
        {"{'a': 1, 'b': [2], 'c': 'x'}", "{'a'=int:1,'b'=[int:2,],'c'=str:'x',}"},
        {"enum.IntEnum('E', 'A B').B", "int:2"},
        {"decimal.Decimal('1.50')", "Decimal:1.50"},
        {"b'ab'", "bytes:b'ab'"},
        {"{'k'}", "set:{'k'}"},
        {"(lambda l: (l.append(l), l)[1])([1])", "[int:1,list:[1, [...]],]"},
    };
    TempDir dir;
    auto module = host(dir, EVAL_PLUGIN);
    for (const Case& c : cases) {
        EXPECT_EQ(canon(module->detect(c.expression)), c.expected) << c.expression;
    }
}

// Numbers that are no float (money is often a Decimal) convert as Python's
// float() converts them; their text stays their str().
TEST(PluginHost, NumbersThatAreNoFloatConvertAsFloatDoes) {
    struct Case {
        std::string expression;
        std::string text;
        std::optional<double> number;  // none: the conversion fails
    };
    // Decimal keeps its own text ("-12.50") yet converts to -12.5, and bytes with spaces convert
    // as float(b' 2.5 ') does. An Enum member, a set and a signaling NaN throw Error.
    const Case cases[] = {
        {"decimal.Decimal('-12.50')", "-12.50", -12.5},
        {"__import__('fractions').Fraction(1, 4)", "1/4", 0.25},
        {"b' 2.5 '", "b' 2.5 '", 2.5},
        {"enum.Enum('E', 'A').A", "E.A", std::nullopt},
        {"{'k'}", "{'k'}", std::nullopt},
        {"decimal.Decimal('sNaN')", "sNaN", std::nullopt},
    };
    TempDir dir;
    auto module = host(dir, EVAL_PLUGIN);
    for (const Case& c : cases) {
        Value v = module->detect(c.expression);
        EXPECT_EQ(to_text(v), c.text) << c.expression;
        if (c.number) {
            EXPECT_EQ(to_number(v), *c.number) << c.expression;
        } else {
            EXPECT_THROW(to_number(v), Error) << c.expression;
        }
    }
    // An int beyond the doubles' range is refused as float() refuses it.
    try {
        to_number(module->detect("10**400"));
        ADD_FAILURE() << "10**400 converted";
    } catch (const Error& e) {
        // The message matches the text of Python's own OverflowError for float() of too large an
        // int.
        EXPECT_EQ(std::string(e.what()), "int too large to convert to float");
    }
}

TEST(PluginHost, ArgumentsArriveAsText) {
    TempDir dir;
    auto module = host(dir, R"(
def detect(full_text):
    return len(full_text)
def parse(full_text, source_file):
    return {'text': full_text, 'source': source_file}
)");
    // "Ünï €\n" is 6 code points but 10 UTF-8 bytes, so a length of 6 shows the text arrives as a
    // decoded str.
    EXPECT_EQ(canon(module->detect("Ünï €\n")), "int:6");
    // The tab arrives raw; repr_string shows it as \t.
    EXPECT_EQ(canon(module->parse("a\tb", "/tmp/x y.pdf")), "{'text'=str:'a\\tb','source'=str:'/tmp/x y.pdf',}");
}

// The module is fresh, named as asked, outside sys.modules and sys.path, and
// runs on Debian's interpreter with its dist-packages.
TEST(PluginHost, ModuleRunsOnDebianPython) {
    TempDir dir;
    // LOADED_IN_MODULES is taken while the module runs, so a module entered in sys.modules only
    // during its own execution is still caught. YAML reads "yes" as a boolean, so 'a' maps to
    // True.
    auto module = host(dir, R"(
import os, sys, yaml
LOADED_IN_MODULES = __name__ in sys.modules
def detect(full_text):
    return {
        'name': __name__,
        'file': __file__,
        'in_modules': LOADED_IN_MODULES or __name__ in sys.modules,
        'dir_on_path': os.path.dirname(__file__) in sys.path,
        'prefix': sys.prefix,
        'executable': sys.executable,
        'yaml': yaml.safe_load('a: yes'),
    }
def parse(full_text, source_file):
    return {}
)",
                       "tallowmere_parser_demo");
    std::string file = (dir / "parser.py").string();
    EXPECT_EQ(canon(module->detect("")),
              "{'name'=str:'tallowmere_parser_demo','file'=str:" + repr_string(file) +
                  ",'in_modules'=bool:False,'dir_on_path'=bool:False,'prefix'=str:'/usr',"
                  "'executable'=str:'/usr/bin/python3','yaml'={'a'=bool:True,},}");
}

// Compiled extension modules are shared objects that link against the
// interpreter's symbols, which the program itself must provide.
TEST(PluginHost, CompiledExtensionModulesLoad) {
    struct Case {
        const char* module;
        const char* file;
    };
    // Each name must import from the interpreter's own shared object, which needs the program to
    // export the interpreter's symbols.
    const Case cases[] = {
        {"_decimal", "/usr/lib/python3.11/lib-dynload/_decimal.cpython-311-x86_64-linux-gnu.so"},
        {"_json", "/usr/lib/python3.11/lib-dynload/_json.cpython-311-x86_64-linux-gnu.so"},
        {"_ctypes", "/usr/lib/python3.11/lib-dynload/_ctypes.cpython-311-x86_64-linux-gnu.so"},
        {"yaml._yaml", "/usr/lib/python3/dist-packages/yaml/_yaml.cpython-311-x86_64-linux-gnu.so"},
    };
    TempDir dir;
    auto module = host(dir, R"(
import importlib
def detect(full_text):
    return importlib.import_module(full_text).__file__
def parse(full_text, source_file):
    return {}
)");
    for (const Case& c : cases) EXPECT_EQ(to_text(module->detect(c.module)), c.file) << c.module;
}

TEST(PluginHost, HasMemberTestsPresenceOnly) {
    TempDir dir;
    // has_member only checks that the name exists: "detect" is an int here, and calling it raises
    // TypeError as a PluginError.
    auto module = host(dir, "detect = 5\n");
    EXPECT_TRUE(module->has_member("detect"));
    EXPECT_FALSE(module->has_member("parse"));
    try {
        module->detect("");
        FAIL() << "calling an int must fail";
    } catch (const PluginError& e) {
        EXPECT_EQ(std::string(e.what()), "'int' object is not callable");
        EXPECT_EQ(e.type_name(), "TypeError");
    }
}

TEST(PluginHost, PluginExceptionsBecomePluginErrors) {
    TempDir dir;
    auto module = host(dir, R"(
def detect(full_text):
    raise ValueError('bad score for ' + full_text)
def parse(full_text, source_file):
    return {}[source_file]
)");
    try {
        module->detect("x");
        FAIL() << "detect must raise";
    } catch (const PluginError& e) {
        EXPECT_EQ(std::string(e.what()), "bad score for x");
        EXPECT_EQ(e.type_name(), "ValueError");
        EXPECT_NE(e.traceback().find("Traceback (most recent call last):"), std::string::npos) << e.traceback();
        EXPECT_NE(e.traceback().find((dir / "parser.py").string() + "\", line 3, in detect"), std::string::npos)
            << e.traceback();
        EXPECT_NE(e.traceback().find("ValueError: bad score for x\n"), std::string::npos) << e.traceback();
    }
    try {
        module->parse("", "key");
        FAIL() << "parse must raise";
    } catch (const PluginError& e) {
        EXPECT_EQ(std::string(e.what()), "'key'");
        EXPECT_EQ(e.type_name(), "KeyError");
    }
    // The host is still usable after errors.
    EXPECT_THROW(module->detect("again"), PluginError);
}

TEST(PluginHost, LoadFailures) {
    struct Case {
        std::string source;
        std::string message;
        std::string type_name;
    };
    // Each message is the exception's str() and the type its class name; the syntax error names
    // only the base file name. The null-byte source is built with an explicit length of 7, so the
    // embedded zero byte is kept.
    const Case cases[] = {
        {"def detect(t):\n    return 1\nx = = 1\n", "invalid syntax (parser.py, line 3)", "SyntaxError"},
        {"import nope\n", "No module named 'nope'", "ModuleNotFoundError"},
        {"raise RuntimeError('top level')\n", "top level", "RuntimeError"},
        {std::string("x = 1\0\n", 7), "source code string cannot contain null bytes", "ValueError"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        try {
            host(dir, c.source);
            ADD_FAILURE() << "no error for: " << c.source;
        } catch (const PluginError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.type_name(), c.type_name);
        }
    }
}

TEST(PluginHost, UnreadableFileCannotBeLoaded) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.py");
    // A missing file and a directory must fail with a plain Error. The PluginError handler comes
    // first, so a Python-side failure is reported separately.
    for (std::string path : {(dir / "missing.py").string(), (dir / "folder.py").string()}) {
        try {
            host_python_module(path, "tallowmere_parser_x");
            ADD_FAILURE() << "no error for " << path;
        } catch (const PluginError&) {
            ADD_FAILURE() << "a Python error for " << path;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Could not load module at " + path);
        }
    }
}

TEST(PluginHost, EachLoadIsAFreshModule) {
    TempDir dir;
    const char* source = R"(
CALLS = []
def detect(full_text):
    CALLS.append(full_text)
    return len(CALLS)
def parse(full_text, source_file):
    return {}
)";
    // Both load the same file, yet each has its own CALLS list, so the counts do not add up.
    auto first = host(dir, source);
    auto second = host(dir, source);
    EXPECT_EQ(canon(first->detect("a")), "int:1");
    EXPECT_EQ(canon(first->detect("b")), "int:2");
    EXPECT_EQ(canon(second->detect("c")), "int:1");
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // Captures the earlier value before setenv overwrites it; if there was none, the destructor
    // removes the variable.
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Paths relative to dir, sorted. It is used to show that loading writes nothing beside the source,
// so the listing stays just "parser.py".
std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(std::filesystem::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Compiled code is kept in the user's cache directory, under the module's own
// path, and nothing is written beside the source. An edit of the same length
// in the same second is seen; the cached code is what runs; a broken or
// unwritable cache is passed by; a copy of the package elsewhere names its
// own file in tracebacks.
TEST(PluginHost, CompiledCodeIsCachedInTheUserCache) {
    TempDir cache_home;
    ScopedEnv xdg("XDG_CACHE_HOME", cache_home.path().string());
    TempDir dir;
    const std::string path = (dir / "parser.py").string();
    // The cache root, then "tallowmere/compiled", then the source's absolute directory and a file
    // name tagged for the interpreter. For example, /tmp/d/parser.py maps to
    // <root>/tallowmere/compiled/tmp/d/parser.cpython-311.pyc.
    const std::string cache =
        cache_home.path().string() + "/tallowmere/compiled" + dir.path().string() + "/parser.cpython-311.pyc";
    // Every version has the same length and differs only in the returned digit, so size and a
    // same-second modification time cannot tell versions apart.
    auto plugin = [&](char digit) {
        return "def detect(full_text):\n    return " + std::string(1, digit) +
               "\ndef parse(t, s):\n    raise ValueError('boom')\n";
    };
    auto detect_of = [&](const std::string& file) {
        return canon(host_python_module(file, "tallowmere_parser_a")->detect(""));
    };
    write_file(path, plugin('1'));
    EXPECT_EQ(detect_of(path), "int:1");
    ASSERT_TRUE(std::filesystem::exists(cache));
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"parser.py"});
    struct stat st {};
    ASSERT_EQ(::stat((cache_home.path() / "tallowmere").c_str(), &st), 0);
    // The cache's top directory is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Same length, same second: the source itself tells them apart.
    write_file(path, plugin('2'));
    EXPECT_EQ(detect_of(path), "int:2");
    // A cache file that is not compiled code is passed by, and the next load writes valid code
    // over it.
    write_file(cache, "not a compiled module");
    write_file(path, plugin('3'));
    EXPECT_EQ(detect_of(path), "int:3");
    EXPECT_NE(testing::read_file(cache), "not a compiled module");

    // The cache is what runs: code compiled from another source, filed under
    // this path and source, wins.
    testing::CommandResult planted = testing::run_command(
        {"/usr/bin/python3", "-c",
         "import importlib.util, marshal, sys\n"
         "path, cache = sys.argv[1], sys.argv[2]\n"
         "source = open(path, 'rb').read()\n"
         "header = importlib.util.MAGIC_NUMBER\n"
         "for part in (path.encode(), source):\n"
         "    header += len(part).to_bytes(8, 'little') + part\n"
         "code = compile('def detect(t):\\n    return 42\\n', path, 'exec')\n"
         "open(cache, 'wb').write(header + marshal.dumps(code))\n",
         path, cache});
    ASSERT_EQ(planted.exit_code, 0) << planted.err;
    EXPECT_EQ(detect_of(path), "int:42");
    // ... but only from a cache directory that no one else may write to; nor
    // is such a directory written.
    const std::string planted_bytes = testing::read_file(cache);
    // Once others may write to the cache directory, the cached code is ignored (3 from the source)
    // and the file is left unchanged. Removing the bit makes the planted 42 run again.
    std::filesystem::permissions(cache_home / "tallowmere", std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(detect_of(path), "int:3");
    EXPECT_EQ(testing::read_file(cache), planted_bytes);
    std::filesystem::permissions(cache_home / "tallowmere", std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_EQ(detect_of(path), "int:42");

    // A copy of the package has its own entry and names its own file; so
    // does a package whose cache cannot be written.
    TempDir copy;
    // The copy's parser.py still returns 3 but sits at another path, so it does not match the
    // planted entry.
    std::filesystem::copy(dir.path(), copy.path(), std::filesystem::copy_options::recursive);
    TempDir blocked_home;
    // A plain file where the cache directory would go, so no cache can be created there; loading
    // must still work from the source.
    write_file(blocked_home / "tallowmere", "a file where the cache directory would go");
    for (const std::string& cache_dir : {cache_home.path().string(), blocked_home.path().string()}) {
        ScopedEnv where("XDG_CACHE_HOME", cache_dir);
        const std::string file = (copy / "parser.py").string();
        auto module = host_python_module(file, "tallowmere_parser_b");
        EXPECT_EQ(canon(module->detect("")), "int:3");
        try {
            module->parse("", "x.pdf");
            ADD_FAILURE() << "parse did not raise";
        } catch (const PluginError& e) {
            // The traceback names the copy's own path, not the original file compiled earlier.
            EXPECT_NE(e.traceback().find("File \"" + file + "\", line 4, in parse"), std::string::npos)
                << e.traceback();
        }
    }
    // The blocking file is left as it was, and no compiled file appears beside the copy.
    EXPECT_EQ(testing::read_file(blocked_home / "tallowmere"), "a file where the cache directory would go");
    EXPECT_EQ(listing(copy.path()), std::vector<std::string>{"parser.py"});
}

// Four threads at once: every result belongs to its caller, and no two calls
// are ever inside plug-in code together, even though time.sleep() lets the GIL go.
TEST(PluginHost, CallsFromManyThreadsRunOneAtATime) {
    TempDir dir;
    // ACTIVE counts calls inside detect and MOST keeps its peak. time.sleep releases the GIL, so
    // if two calls overlapped, MOST would exceed 1.
    auto module = host(dir, R"(
import time
ACTIVE = 0
MOST = 0
def detect(full_text):
    global ACTIVE, MOST
    ACTIVE += 1
    MOST = max(MOST, ACTIVE)
    time.sleep(0.001)
    ACTIVE -= 1
    return full_text.upper()
def parse(full_text, source_file):
    return {'most_at_once': MOST}
)");
    constexpr int THREADS = 4;
    constexpr int CALLS = 15;
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < CALLS; ++i) {
                std::string text = "thread " + std::to_string(t) + " call " + std::to_string(i);
                Value v = module->detect(text);
                // Each thread's text is unique, so a result that was not upper(text) of its own
                // text would count as wrong.
                if (!v.is_text() || v.as_text() != upper(text)) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    // MOST is read after all 60 calls (4 threads × 15 calls); 1 means no two calls ever
    // overlapped.
    EXPECT_EQ(canon(module->parse("", "")), "{'most_at_once'=int:1,}");
}

}  // namespace
}  // namespace tallowmere
