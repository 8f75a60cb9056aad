// File-name patterns (`--glob`) over a small fixed tree: odd names, a name
// that is not UTF-8, hidden files, nested and empty directories and a
// symbolic link back up. Patterns with a ".." component are left out: they
// climb out of the tree into the machine's own file system, as Python's glob
// does, and would fuzz that instead.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/glob.h"
#include "fuzz_support.h"

using namespace tallowmere;

namespace {

const std::string& tree() {
    static const std::string root = [] {
        std::string top = fuzz::scratch_dir() + "/tree";
        for (const char* dir : {"", "/sub", "/sub/deeper", "/sub/deeper/deepest", "/empty", "/.hidden_dir", "/[x]"})
            ::mkdir((top + dir).c_str(), 0700);
        for (const char* file : {"/a.pdf", "/B.PDF", "/.hidden.pdf", "/sp ace.pdf", "/[x].pdf", "/*.pdf", "/q?.pdf",
                                 "/\xC3\xA9t\xC3\xA9.pdf", "/\xFF\xFE.pdf", "/notes.txt", "/sub/c.pdf",
                                 "/sub/deeper/d.pdf", "/sub/deeper/deepest/e.PdF", "/.hidden_dir/f.pdf", "/[x]/g.pdf"})
            fuzz::write_scratch_file("tree" + std::string(file), "%PDF-1.4\n");
        [[maybe_unused]] int ignored = ::symlink("..", (top + "/sub/up").c_str());
        ignored = ::symlink("a.pdf", (top + "/link.pdf").c_str());
        ignored = ::symlink("missing.pdf", (top + "/dangling.pdf").c_str());
        return top;
    }();
    return root;
}

bool climbs(std::string_view pattern) {
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t slash = pattern.find('/', start);
        if (slash == std::string_view::npos) slash = pattern.size();
        if (pattern.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string pattern(fuzz::as_text(data, size));
    // A NUL cannot reach the program through its command line.
    if (pattern.find('\0') != std::string::npos || climbs(pattern)) return 0;
    try {
        // "**" selects the directory itself too, as Python's does.
        for (const std::string& path : collect_pdf_files(tree(), pattern))
            FUZZ_CHECK(path == tree() || path.compare(0, tree().size() + 1, tree() + "/") == 0);
    } catch (const Error&) {
    }
    return 0;
}
