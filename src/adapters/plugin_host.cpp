// The embedded CPython interpreter. The only file that includes pybind11.
//
// Locking: every entry into Python takes g_call_mutex first and the GIL second,
// always in that order, so one call into plug-in code runs at a time even when
// Python code would let the GIL go in between. Every Python object is created,
// touched and released inside such a section.
#include "adapters/plugin_host.h"

#include <pybind11/pybind11.h>
// After Python.h, which pybind11 brings in.
#include <marshal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "base/paths.h"

namespace py = pybind11;

namespace tallowmere {

namespace {

// Never destroyed: modules may be released from static destructors at exit.
std::mutex& call_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

void check_status(const PyStatus& status) {
    if (PyStatus_Exception(status)) {
        std::string message = status.err_msg ? status.err_msg : "unknown failure";
        throw Error("Could not start the Python interpreter: " + message);
    }
}

// Debian's interpreter with its own standard library and dist-packages, never
// a python3 that stands earlier on PATH: the configuration names /usr outright
// and ignores PYTHON* variables. UTF-8 mode keeps the host's locale untouched.
// Python gets no signal handlers, so Ctrl-C stays with the program.
std::atomic<bool>& interpreter_started();

void start_interpreter() {
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.utf8_mode = 1;
#if defined(__SANITIZE_ADDRESS__)
    // Every object from malloc, as Python's documentation advises under
    // memory checkers: the leak checker then sees what the interpreter still
    // refers to at exit, and reports only what nothing refers to (a reference
    // our conversion code forgot to drop).
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
#endif
    check_status(Py_PreInitialize(&preconfig));

    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    struct ConfigGuard {
        PyConfig* config;
        ~ConfigGuard() { PyConfig_Clear(config); }
    } guard{&config};
    check_status(PyConfig_SetString(&config, &config.program_name, L"/usr/bin/python3"));
    check_status(PyConfig_SetString(&config, &config.executable, L"/usr/bin/python3"));
    check_status(PyConfig_SetString(&config, &config.home, L"/usr"));
    config.write_bytecode = 0;
    // Unbuffered, so a plug-in's print() is not lost: the interpreter is never finalized.
    config.buffered_stdio = 0;
    check_status(Py_InitializeFromConfig(&config));
    // Let any thread take the GIL from now on.
    PyEval_SaveThread();
    interpreter_started().store(true, std::memory_order_release);
}

std::atomic<bool>& interpreter_started() {
    static std::atomic<bool> started{false};
    return started;
}

void ensure_interpreter() {
    static std::once_flag started;
    std::call_once(started, start_interpreter);
}

// A call into Python: the call lock, then the GIL.
class PythonSection {
public:
    PythonSection() : m_lock(call_mutex()) {
        ensure_interpreter();
        m_state = PyGILState_Ensure();
    }
    ~PythonSection() { PyGILState_Release(m_state); }
    PythonSection(const PythonSection&) = delete;
    PythonSection& operator=(const PythonSection&) = delete;

private:
    std::unique_lock<std::mutex> m_lock;
    PyGILState_STATE m_state;
};

// UTF-8 of a str; lone surrogates U+DC80..U+DCFF (from undecodable file
// names) go back to their bytes, other lone surrogates keep UTF-8's form of
// them (ED A0..BF 80..BF). Either way the text is not valid UTF-8, which the
// engine reports and the ledger writers replace.
std::string utf8_of(PyObject* text) {
    // ASCII text (every key, most values) is its own UTF-8, stored in place.
    if (PyUnicode_IS_COMPACT_ASCII(text))
        return std::string(static_cast<const char*>(PyUnicode_DATA(text)), size_t(PyUnicode_GET_LENGTH(text)));
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) return std::string(data, size_t(size));
    PyErr_Clear();
    std::string out;
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(text); ++i) {
        const Py_UCS4 cp = PyUnicode_READ(kind, data, i);
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out += static_cast<char>(cp - 0xDC00);
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string type_name_of(PyObject* obj) {
    py::object name = py::reinterpret_steal<py::object>(PyType_GetName(Py_TYPE(obj)));
    if (name && PyUnicode_Check(name.ptr())) return utf8_of(name.ptr());
    PyErr_Clear();
    return Py_TYPE(obj)->tp_name;
}

// str(obj), or `fallback` when str() itself raises.
std::string str_of(PyObject* obj, const std::string& fallback) {
    py::object text = py::reinterpret_steal<py::object>(PyObject_Str(obj));
    if (text) return utf8_of(text.ptr());
    PyErr_Clear();
    return fallback;
}

// str(exception), or its type name when that is empty (a bare MemoryError or
// KeyboardInterrupt), so that no error is shown without a word.
std::string exception_description(PyObject* exception) {
    std::string description = str_of(exception, "<exception str() failed>");
    return description.empty() ? type_name_of(exception) : description;
}

// The pending exception's description, the exception cleared.
std::string take_exception_description() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    py::object held_type = py::reinterpret_steal<py::object>(type);
    py::object held_value = py::reinterpret_steal<py::object>(value);
    py::object held_traceback = py::reinterpret_steal<py::object>(traceback);
    std::string description = held_value ? exception_description(held_value.ptr()) : "unknown Python error";
    PyErr_Clear();
    return description;
}

// The pending Python exception as PluginError: its description, its type name
// and the formatted traceback.
[[noreturn]] void throw_python_error() {
    PyObject *raw_type = nullptr, *raw_value = nullptr, *raw_traceback = nullptr;
    PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
    PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
    py::object type = py::reinterpret_steal<py::object>(raw_type);
    py::object value = py::reinterpret_steal<py::object>(raw_value);
    py::object traceback = py::reinterpret_steal<py::object>(raw_traceback);
    if (!value) throw PluginError("unknown Python error", "", "");
    if (traceback) PyException_SetTraceback(value.ptr(), traceback.ptr());

    std::string description = exception_description(value.ptr());
    std::string type_name = type_name_of(value.ptr());
    std::string formatted;
    py::object module = py::reinterpret_steal<py::object>(PyImport_ImportModule("traceback"));
    py::object lines = module ? py::reinterpret_steal<py::object>(
                                    PyObject_CallMethod(module.ptr(), "format_exception", "O", value.ptr()))
                              : py::object();
    if (lines && PyList_Check(lines.ptr())) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.ptr()); ++i)
            formatted += str_of(PyList_GET_ITEM(lines.ptr(), i), "");
    } else {
        formatted = type_name + ": " + description + "\n";
    }
    PyErr_Clear();
    throw PluginError(description, type_name, formatted);
}

py::object checked(PyObject* result) {
    if (!result) throw_python_error();
    return py::reinterpret_steal<py::object>(result);
}

// A str from UTF-8; bytes that are not UTF-8 become lone surrogates, as
// Python does with file names.
py::object text_object(const std::string& text) {
    return checked(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "surrogateescape"));
}

// The text of a statement goes to detect() of every plug-in and then to
// parse(): one str object serves all these calls (str is immutable). Touched
// only inside a PythonSection; the last object is kept until the next text.
py::object statement_text_object(const std::string& text) {
    static auto* last_text = new std::string;
    static PyObject* last_object = nullptr;
    if (last_object && *last_text == text) return py::reinterpret_borrow<py::object>(last_object);
    py::object object = text_object(text);
    Py_XDECREF(last_object);
    last_object = Py_NewRef(object.ptr());
    *last_text = text;
    return object;
}

// Containers nested deeper than this, or that contain themselves, keep their
// str() form instead of recursing without end.
constexpr size_t MAX_DEPTH = 200;

class ValueConverter {
public:
    Value convert(PyObject* obj) {
        if (obj == Py_None) return Value();
        if (PyBool_Check(obj)) return Value(obj == Py_True);
        if (PyLong_Check(obj)) return convert_int(obj);
        if (PyFloat_Check(obj)) return Value(PyFloat_AS_DOUBLE(obj));
        if (PyUnicode_Check(obj)) return Value(utf8_of(obj));
        bool sequence = PyList_Check(obj) || PyTuple_Check(obj);
        bool mapping = PyDict_Check(obj);
        if (!sequence && !mapping) return other(obj);
        if (m_open.size() >= MAX_DEPTH) return other(obj);
        for (PyObject* open : m_open)
            if (open == obj) return other(obj);
        m_open.push_back(obj);
        // Snapshots: str() of a member may run Python code that changes the container.
        Value result = sequence ? convert_sequence(obj) : convert_dict(obj);
        m_open.pop_back();
        return result;
    }

private:
    static Value other(PyObject* obj) {
        std::string type_name = type_name_of(obj);
        std::string text = str_of(obj, "<unprintable " + type_name + " object>");
        std::string float_error;
        std::optional<double> number = float_of(obj, float_error);
        return Value::other(std::move(text), std::move(type_name), number, std::move(float_error));
    }

    // float(obj), for the numbers that are no float (Decimal, Fraction); none
    // when float() raises, whose description goes to `error` (for a value
    // without __float__ that is float()'s own refusal of the type).
    static std::optional<double> float_of(PyObject* obj, std::string& error) {
        py::object number = py::reinterpret_steal<py::object>(PyNumber_Float(obj));
        if (!number) {
            error = take_exception_description();
            return std::nullopt;
        }
        return PyFloat_AS_DOUBLE(number.ptr());
    }

    static Value convert_int(PyObject* obj) {
        int overflow = 0;
        long long small = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (overflow == 0) {
            if (small == -1 && PyErr_Occurred()) throw_python_error();
            return Value(int64_t(small));
        }
        // int.__repr__ gives the digits even for subclasses such as IntEnum.
        py::object digits = checked(PyLong_Type.tp_repr(obj));
        double nearest = PyLong_AsDouble(obj);
        if (nearest == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            nearest = overflow > 0 ? INFINITY : -INFINITY;
        }
        return Value::big_int(utf8_of(digits.ptr()), nearest);
    }

    Value convert_sequence(PyObject* obj) {
        py::object items = checked(PySequence_Tuple(obj));
        Value::List list;
        list.reserve(size_t(PyTuple_GET_SIZE(items.ptr())));
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i)
            list.push_back(convert(PyTuple_GET_ITEM(items.ptr(), i)));
        return Value(std::move(list));
    }

    // Values whose conversion runs no Python code: the exact built-in scalars.
    static bool is_plain(PyObject* obj) {
        return obj == Py_None || PyBool_Check(obj) || PyLong_CheckExact(obj) || PyFloat_CheckExact(obj) ||
               PyUnicode_CheckExact(obj);
    }

    Value convert_dict(PyObject* obj) {
        // Text keys and plain values (every transaction, as a rule) are read
        // in place: converting them runs no Python code, so nothing can change
        // the dict meanwhile. At the first other member, it starts over from a
        // snapshot.
        Value::Map map;
        map.reserve(size_t(PyDict_GET_SIZE(obj)));
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(obj, &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key) || !is_plain(value)) return convert_dict_snapshot(obj, std::move(map));
            if (PyUnicode_IS_COMPACT_ASCII(key)) {
                const auto* data = static_cast<const char*>(PyUnicode_DATA(key));
                add_plain_member(map, std::make_tuple(data, size_t(PyUnicode_GET_LENGTH(key))), value);
            } else {
                add_plain_member(map, std::forward_as_tuple(utf8_of(key)), value);
            }
        }
        return Value(std::move(map));
    }

    // A member with a plain value, made where it stays: a transaction's
    // conversion spent more on moving keys and Values into the map than on
    // making them. `key` holds the key's constructor arguments.
    template <typename KeyArguments>
    static void add_plain_member(Value::Map& map, KeyArguments key, PyObject* value) {
        auto add = [&](auto&&... arguments) {
            map.emplace_back(std::piecewise_construct, std::move(key),
                             std::forward_as_tuple(std::forward<decltype(arguments)>(arguments)...));
        };
        if (value == Py_None) add();
        else if (PyFloat_CheckExact(value)) add(PyFloat_AS_DOUBLE(value));
        else if (PyUnicode_CheckExact(value)) add(utf8_of(value));
        else if (PyBool_Check(value)) add(value == Py_True);
        else add(convert_int(value));  // an exact int
    }

    // The members from a snapshot of the items; `map` only lends its storage.
    Value convert_dict_snapshot(PyObject* obj, Value::Map map) {
        map.clear();
        py::object items = checked(PyDict_Items(obj));
        map.reserve(size_t(PyList_GET_SIZE(items.ptr())));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
            PyObject* key = PyTuple_GET_ITEM(pair, 0);
            std::string key_text = PyUnicode_Check(key) ? utf8_of(key) : str_of(key, "<unprintable key>");
            map.emplace_back(std::move(key_text), convert(PyTuple_GET_ITEM(pair, 1)));
        }
        return Value(std::move(map));
    }

    std::vector<PyObject*> m_open;  // containers being converted, outermost first
};

class PythonModule final : public PluginModule {
public:
    explicit PythonModule(py::object module) : m_module(module.release().ptr()) {}

    ~PythonModule() override {
        PythonSection section;
        Py_DECREF(m_module);
    }

    // hasattr(): an AttributeError means absent; other errors raise.
    bool has_member(const std::string& name) const override {
        PythonSection section;
        PyObject* found = PyObject_GetAttrString(m_module, name.c_str());
        if (!found && PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return false;
        }
        checked(found);
        return true;
    }

    Value detect(const std::string& full_text) override {
        PythonSection section;
        return call("detect", {statement_text_object(full_text)});
    }

    Value parse(const std::string& full_text, const std::string& source_file) override {
        PythonSection section;
        return call("parse", {statement_text_object(full_text), text_object(source_file)});
    }

private:
    Value call(const char* name, std::vector<py::object> args) {
        py::object function = checked(PyObject_GetAttrString(m_module, name));
        std::vector<PyObject*> raw;
        for (const py::object& arg : args) raw.push_back(arg.ptr());
        py::object result =
            checked(PyObject_Vectorcall(function.ptr(), raw.data(), raw.size(), nullptr));
        return ValueConverter().convert(result.ptr());
    }

    PyObject* m_module;  // owned; touched only inside a PythonSection
};

// Compiled plug-ins are kept in the user's cache directory, never beside the
// source: a registry may be read-only, shared or under version control. The
// file for `/dir/parser.py` is `{cache}/compiled/dir/parser.{tag}.pyc`, the
// layout of Python's own pycache_prefix. Its header holds the interpreter's
// bytecode magic number, the module's path and its whole source, so the code
// is used only for these very bytes at this very path (the path is the one
// the code's tracebacks name). Compiling the bundled plug-ins took about 10 ms
// of a 90 ms run over one statement. The cache is an aid only: a file that
// cannot be read or written is passed by.
class BytecodeCache {
public:
    // No Python here: the cache file is read before the call lock is taken.
    BytecodeCache(const std::string& module_path, const std::string& source) {
        m_path = cache_file(module_path);
        if (m_path.empty()) return;
        m_header = header(module_path, source);
        if (is_private_directory(user_cache_directory())) m_data = read_file_if_readable(m_path);
    }

    // The cached code when it was made from these very source bytes. Only
    // inside a PythonSection.
    py::object load() const {
        const std::string magic = magic_number();
        const size_t code_start = magic.size() + m_header.size();
        if (!m_data || m_data->size() <= code_start || m_data->compare(0, magic.size(), magic) != 0 ||
            m_data->compare(magic.size(), m_header.size(), m_header) != 0)
            return py::object();
        py::object code = py::reinterpret_steal<py::object>(PyMarshal_ReadObjectFromString(
            m_data->data() + code_start, static_cast<Py_ssize_t>(m_data->size() - code_start)));
        if (!code || !PyCode_Check(code.ptr())) {
            PyErr_Clear();
            return py::object();
        }
        return code;
    }

    // Written atomically, so that a reader never sees half a file. Only
    // inside a PythonSection.
    void store(PyObject* code) const {
        if (m_path.empty()) return;
        py::object marshalled =
            py::reinterpret_steal<py::object>(PyMarshal_WriteObjectToString(code, Py_MARSHAL_VERSION));
        if (!marshalled) {
            PyErr_Clear();
            return;
        }
        try {
            make_private_directory(parent_directory(user_cache_directory()));
            make_private_directory(user_cache_directory());
            if (!is_private_directory(user_cache_directory())) return;
            AtomicFile file(m_path);
            file.write(magic_number());
            file.write(m_header);
            file.write(std::string_view(PyBytes_AS_STRING(marshalled.ptr()),
                                        static_cast<size_t>(PyBytes_GET_SIZE(marshalled.ptr()))));
            file.commit();
        } catch (const Error&) {
            // No cache then: the next run compiles again.
        }
    }

private:
    // Empty for a path the cache cannot mirror safely: relative, or with
    // "." or ".." components, or not a ".py" file.
    static std::string cache_file(const std::string& module_path) {
        if (module_path.empty() || module_path[0] != '/' || !module_path.ends_with(".py")) return "";
        if (module_path.find("/./") != std::string::npos || module_path.find("/../") != std::string::npos)
            return "";
        const std::string cache = user_cache_directory();
        if (cache.empty()) return "";
        const std::string stem = module_path.substr(0, module_path.size() - 3);
        if (stem.empty() || stem.back() == '/') return "";
        return cache + "/compiled" + stem + "." + PyImport_GetMagicTag() + ".pyc";
    }

    // What follows the magic number: the path and the source, each after its
    // length.
    static std::string header(const std::string& module_path, const std::string& source) {
        std::string out;
        for (const std::string* part : {&module_path, &source}) {
            const uint64_t size = part->size();
            for (int i = 0; i < 8; ++i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
            out += *part;
        }
        return out;
    }

    // The interpreter's bytecode magic number, little-endian. Only inside a
    // PythonSection.
    static std::string magic_number() {
        static const std::string bytes = [] {
            const long number = PyImport_GetMagicNumber();
            if (number == -1) PyErr_Clear();  // no cached file carries this one
            const auto magic = static_cast<uint32_t>(number);
            std::string out;
            for (int i = 0; i < 4; ++i) out += static_cast<char>((magic >> (8 * i)) & 0xFF);
            return out;
        }();
        return bytes;
    }

    // The cache directories are the user's alone, as the XDG base directory
    // rules ask; an existing one is left as it is.
    static void make_private_directory(const std::string& path) {
        if (!path.empty() && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw os_error(errno, path);
    }

    // Code from the cache runs as the user: it is used and written only in a
    // directory (not a link to one) that the user owns and no one else may
    // write to, so that no one else can plant code there.
    static bool is_private_directory(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }

    std::string m_path;                 // empty: no cache for this file
    std::string m_header;               // after the magic number, before the code
    std::optional<std::string> m_data;  // the cache file's bytes, when it could be read
};

}  // namespace

std::shared_ptr<PluginModule> host_python_module(const std::string& module_path, const std::string& module_name) {
    // Read before taking the call lock: file reading is slow work.
    std::optional<std::string> source = read_file_if_readable(module_path);
    if (!source) throw Error::io("Could not load module at " + module_path, module_path);

    BytecodeCache cache(module_path, *source);

    PythonSection section;
    py::object module = checked(PyModule_NewObject(text_object(module_name).ptr()));
    PyObject* globals = PyModule_GetDict(module.ptr());  // borrowed
    py::object path = checked(PyUnicode_DecodeFSDefaultAndSize(module_path.data(), Py_ssize_t(module_path.size())));
    if (PyDict_SetItemString(globals, "__file__", path.ptr()) < 0 ||
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) < 0)
        throw_python_error();

    // compile() of the bytes, as the import system does: the source's coding
    // cookie counts and errors name the file.
    py::object bytes = checked(PyBytes_FromStringAndSize(source->data(), Py_ssize_t(source->size())));
    py::object code = cache.load();
    if (!code) {
        py::object builtins = checked(PyImport_ImportModule("builtins"));
        code = checked(PyObject_CallMethod(builtins.ptr(), "compile", "OOsii", bytes.ptr(), path.ptr(), "exec", 0, 1));
        cache.store(code.ptr());
    }
    checked(PyEval_EvalCode(code.ptr(), globals, globals));
    return std::make_shared<PythonModule>(std::move(module));
}

PythonThreadKeeper::PythonThreadKeeper() {
    if (!interpreter_started().load(std::memory_order_acquire)) return;
    // Held once more than any call holds it, the thread state outlives the
    // calls; the GIL is let go at once.
    m_gil_state = static_cast<int>(PyGILState_Ensure());
    m_thread = PyEval_SaveThread();
    m_kept = true;
}

PythonThreadKeeper::~PythonThreadKeeper() {
    if (!m_kept) return;
    PyEval_RestoreThread(static_cast<PyThreadState*>(m_thread));
    PyGILState_Release(static_cast<PyGILState_STATE>(m_gil_state));
}

}  // namespace tallowmere
