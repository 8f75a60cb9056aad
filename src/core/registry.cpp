/*
 * Loads the parser packages of a registry directory. load_parsers cleans the directory path, lists
 * its sub-directories in sorted order, and for each one that holds both manifest.yaml and
 * parser.py reads and checks the manifest, hosts the module and requires detect() and parse(). A
 * manifest is read as limited-size UTF-8 text, parsed as YAML and must be a map holding every
 * required field. A missing registry directory gives an empty list, while any failure in a package
 * stops the whole load with an Error.
 */
#include "core/registry.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "base/error.h"
#include "base/fs.h"
#include "base/file_io.h"
#include "base/pytext.h"
#include "base/yaml11.h"

namespace tallowmere {

const std::vector<std::string> REQUIRED_MANIFEST_FIELDS = {"version", "parser_id", "confidence_threshold"};

namespace {

// A path as Python's pathlib spells it: no empty or "." components, no
// trailing slash.
std::string clean_path(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The `<=` lets the last piece after the final slash be read. For example, "./a//b/" gives the
    // parts a and b, hence "a/b"; "/" gives no parts, hence "/".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    bool absolute = !path.empty() && path[0] == '/';
    std::string joined = join(parts, "/");
    if (absolute) return "/" + joined;
    return joined.empty() ? "." : joined;
}

std::string join_path(const std::string& dir, const std::string& name) {
    // Joining onto "." yields the bare name, so entries under a cleaned relative "." path stay in
    // pathlib's spelling.
    if (dir == ".") return name;
    if (dir == "/") return "/" + name;
    return dir + "/" + name;
}

// Names of the sub-directories (symbolic links to directories included), in
// code-point order, which is byte order for UTF-8 names.
std::vector<std::string> package_directories(const std::string& registry_dir) {
    DIR* dir = ::opendir(registry_dir.c_str());
    if (!dir) throw os_error(errno, registry_dir);
    std::vector<std::string> names;
    // errno is reset before each readdir: the stat of an entry (a dangling
    // link) sets it, and only readdir's own failure counts here.
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) break;
        std::string name = entry->d_name;
        if (name != "." && name != ".." && is_directory(join_path(registry_dir, name))) names.push_back(name);
    }
    // errno is saved before closedir, which may overwrite it.
    int read_error = errno;
    ::closedir(dir);
    if (read_error) throw os_error(read_error, registry_dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_text_file(const std::string& path) {
    // A FIFO or a link to /dev/zero would hang the load or never end it.
    std::string data = read_regular_file_limited(path, SMALL_FILE_LIMIT);
    if (!is_valid_utf8(data)) throw Error::bad_input("Parser manifest is not valid UTF-8 text: " + path, path);
    return data;
}

// Python's truth value of a loose value.
bool truth_value(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null: return false;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int() != 0;
    case Value::Kind::Double: return v.as_double() != 0.0;
    case Value::Kind::Text: return !v.as_text().empty();
    case Value::Kind::List: return !v.as_list().empty();
    case Value::Kind::Map: return !v.as_map().empty();
    // Values with no emptiness test here count as true.
    case Value::Kind::BigInt:
    case Value::Kind::Other: return true;
    }
    return true;
}

// Text conversion of a manifest value; a key left empty (null) gives empty
// text rather than "None".
std::string manifest_text(const Value* v) {
    if (!v || v->is_null()) return "";
    return to_text(*v);
}

std::string account_type_of(const Value& manifest) {
    std::string account_type = strip(manifest_text(manifest.find("account_type")));
    // A blank or whitespace-only account_type falls back to the first entry of account_types. When
    // that is also absent or blank, the result is "unknown".
    if (account_type.empty()) {
        const Value* list = manifest.find("account_types");
        if (list && list->is_list() && !list->as_list().empty())
            account_type = strip(manifest_text(&list->as_list().front()));
    }
    return account_type.empty() ? "unknown" : account_type;
}

Value read_manifest(const std::string& manifest_path) {
    Value data = load_yaml(read_text_file(manifest_path), manifest_path);
    // An empty or falsy document counts as an empty map.
    if (!truth_value(data)) return Value::map();
    // A non-empty document that is a list or a scalar is rejected here. Only falsy ones were
    // turned into an empty map above.
    if (!data.is_map()) throw Error::bad_input("Parser manifest is not a map: " + manifest_path, manifest_path);
    return data;
}

ParserManifest build_manifest(const Value& data, const std::string& package_path, const std::string& manifest_path) {
    std::vector<std::string> missing;
    // A key counts as present even when its value is null. All absent keys are reported together,
    // each quoted by repr_string.
    for (const std::string& key : REQUIRED_MANIFEST_FIELDS)
        if (!data.find(key)) missing.push_back(repr_string(key));
    if (!missing.empty())
        throw Error::bad_input("Parser manifest missing fields {" + join(missing, ", ") + "}: " + manifest_path,
                               manifest_path);

    ParserManifest manifest;
    manifest.parser_id = manifest_text(data.find("parser_id"));
    manifest.version = manifest_text(data.find("version"));
    // A conversion failure is thrown again with the manifest path and key as its context, keeping
    // the original wording.
    try {
        manifest.confidence_threshold = to_number(*data.find("confidence_threshold"));
    } catch (const Error& e) {
        throw Error::bad_input(e.what(), manifest_path + ": confidence_threshold");
    }
    manifest.path = package_path;
    manifest.account_type = account_type_of(data);
    const Value* fallback = data.find("is_fallback");
    manifest.is_fallback = fallback && truth_value(*fallback);
    return manifest;
}

}  // namespace

ParserManifest read_parser_manifest(const std::string& package_path) {
    std::string manifest_path = package_path + "/manifest.yaml";
    return build_manifest(read_manifest(manifest_path), package_path, manifest_path);
}

std::vector<LoadedParser> load_parsers(const std::string& registry_dir) {
    std::string registry = clean_path(registry_dir);
    if (!path_exists_or_throw(registry)) return {};

    std::vector<LoadedParser> parsers;
    for (const std::string& name : package_directories(registry)) {
        std::string package_path = join_path(registry, name);
        std::string manifest_path = package_path + "/manifest.yaml";
        std::string module_path = package_path + "/parser.py";
        // A package lacking either file is skipped without error rather than failing the load.
        if (!path_exists_or_throw(manifest_path) || !path_exists_or_throw(module_path)) continue;

        ParserManifest manifest = read_parser_manifest(package_path);
        // The module name carries the manifest's parser_id, so it depends on the manifest having
        // been read first.
        std::shared_ptr<PluginModule> module = load_module(module_path, "tallowmere_parser_" + manifest.parser_id);
        if (!module->has_member("detect") || !module->has_member("parse"))
            throw Error::plugin("Parser " + manifest.parser_id + " must export detect() and parse() functions",
                                module_path);
        parsers.push_back(LoadedParser{std::move(manifest), std::move(module)});
    }
    return parsers;
}

std::shared_ptr<PluginModule> load_module(const std::string& module_path, const std::string& module_name) {
    return host_python_module(module_path, module_name);
}

}  // namespace tallowmere
