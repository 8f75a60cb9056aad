#pragma once
// Paths from the command line. Input discovery (collect_pdf_files) is in
// glob.h, which this header brings.
#include <string>

#include "base/glob.h"

namespace tallowmere {

// A leading ~ or ~user expanded; made absolute against the working directory;
// symbolic links resolved and . and .. removed as far as the path exists, the
// missing rest appended unchanged. Existence is not tested.
std::string normalize_path(const std::string& path);

// The last component of a path ("a/b/c.pdf" gives "c.pdf").
std::string path_name(const std::string& path);

// The last suffix of a path's name, with its dot, when the dot is neither the
// name's first nor its last character ("a.b.xlsx" gives ".xlsx"); else empty.
std::string path_suffix(const std::string& path);

// The user's home directory ($HOME, else the password database), without
// trailing slashes.
std::string home_directory();

// A path under the home directory as pathlib writes it: the home directory's
// empty and "." components dropped, then `parts` ("/home/u//x/" with
// {".config"} gives "/home/u/x/.config").
std::string home_path(const std::vector<std::string>& parts);

// Where the program keeps its caches: $XDG_CACHE_HOME/tallowmere when that
// variable holds an absolute path, else ~/.cache/tallowmere (home_directory).
std::string user_cache_directory();

}  // namespace tallowmere
