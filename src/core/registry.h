#pragma once
// The parser registry: one sub-directory per parser package, each with a
// manifest.yaml and a parser.py.
#include <memory>
#include <string>
#include <vector>

#include "model/models.h"
#include "adapters/plugin_host.h"

namespace tallowmere {

struct LoadedParser {
    ParserManifest manifest;
    std::shared_ptr<PluginModule> module;
};

extern const std::vector<std::string> REQUIRED_MANIFEST_FIELDS;  // version, parser_id, confidence_threshold

// The manifest.yaml of the package directory `package_path`, read and
// checked as load_parsers checks it. Throws Error with the exact description.
ParserManifest read_parser_manifest(const std::string& package_path);

// The loaded packages in registry order; empty when the directory does not
// exist. Every other failure throws Error with the exact description.
std::vector<LoadedParser> load_parsers(const std::string& registry_dir);

// Hosts one plug-in file under the given module name.
std::shared_ptr<PluginModule> load_module(const std::string& module_path, const std::string& module_name);

}  // namespace tallowmere
