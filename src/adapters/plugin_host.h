#pragma once
// The plug-in host: runs parser plug-ins (Python modules) in-process. This
// header is the narrow interface the engine and registry call through; tests
// can supply their own PluginModule with scripted results.
#include <memory>
#include <string>

#include "base/value.h"

namespace tallowmere {

// One hosted plug-in module. Any thread may call; the host admits one call into
// plug-in code at a time. A Python exception becomes PluginError (what() is
// str(exception), or its type name when that is empty). Results come back
// deep-converted into Values: bool before int, int of any size, float, str,
// list/tuple as List, dict as Map (keys by str()), None as Null, anything else
// as Value::other(str(obj), type name, float(obj) when float() takes it, as it
// takes a Decimal, else the description of what float() raised).
class PluginModule {
public:
    virtual ~PluginModule() = default;
    // Whether the module has a member of that name (callable or not).
    virtual bool has_member(const std::string& name) const = 0;
    virtual Value detect(const std::string& full_text) = 0;
    virtual Value parse(const std::string& full_text, const std::string& source_file) = 0;
};

// Executes the file as a fresh module named module_name (not entered into
// sys.modules, its directory not added to sys.path). Starts the interpreter on
// first use. Throws Error("Could not load module at {module_path}") when the
// file cannot be prepared, PluginError when its top-level code raises.
std::shared_ptr<PluginModule> host_python_module(const std::string& module_path, const std::string& module_name);

// While it lives, the calling thread keeps its Python thread state from one
// plug-in call to the next. On a thread other than the one that started the
// interpreter, each call otherwise makes a thread state and drops it again,
// mapping and unmapping a fresh frame stack every time. Does nothing before
// the interpreter has started (no plug-in of Python is loaded then). Made
// and ended on the same thread.
class PythonThreadKeeper {
public:
    PythonThreadKeeper();
    ~PythonThreadKeeper();
    PythonThreadKeeper(const PythonThreadKeeper&) = delete;
    PythonThreadKeeper& operator=(const PythonThreadKeeper&) = delete;

private:
    bool m_kept = false;
    int m_gil_state = 0;        // PyGILState_STATE
    void* m_thread = nullptr;   // PyThreadState*, while the GIL is released
};

}  // namespace tallowmere
