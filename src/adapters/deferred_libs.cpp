// libxlsxwriter and libzip, loaded on first use. Each brings libcrypto and
// more with it, and loading those when the program starts costs every run a
// few milliseconds, though only reading and writing workbooks needs them.
// The functions below stand in for the ones the program calls: the first call
// loads the library, each function finds its own entry once.
#include <dlfcn.h>
#include <xlsxwriter.h>
// Without its default visibility, so that the definitions below can hide.
#define ZIP_EXTERN
#include <zip.h>

#include <mutex>
#include <string>

#include "base/error.h"

namespace tallowmere {
namespace {

// Opens one shared library at most once, on the first symbol lookup from any thread, and reuses
// the handle after that. A failed open is remembered, not retried: every later lookup throws the
// same message.
class DeferredLibrary {
public:
    explicit DeferredLibrary(const char* soname) : m_soname(soname) {}

    void* symbol(const char* name) {
        // call_once makes concurrent first callers wait for a single dlopen. dlerror is read right
        // away, since a later dl call would replace its message.
        std::call_once(m_loaded, [this] {
            m_handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
            if (!m_handle) m_error = ::dlerror();
        });
        // Only reached on failure: the stored dlerror text goes into each Error thrown.
        if (!m_handle) throw Error("Could not load " + std::string(m_soname) + ": " + m_error);
        // A null result is treated as a missing name and thrown as an Error, never returned.
        void* found = ::dlsym(m_handle, name);
        if (!found) throw Error("Could not find " + std::string(name) + " in " + m_soname);
        return found;
    }

private:
    // Kept as a pointer, not copied: the string must outlive the object.
    const char* m_soname;
    // The flag, not the handle, records that the load was tried, so a null handle does not bring
    // another dlopen.
    std::once_flag m_loaded;
    void* m_handle = nullptr;
    std::string m_error;
};

// A function-local static, built on its first call with thread-safe initialisation; every
// xlsxwriter forwarder shares this one instance and so one handle.
DeferredLibrary& xlsxwriter_library() {
    static DeferredLibrary library(TALLOWMERE_XLSXWRITER_SONAME);
    return library;
}

// Kept apart from the xlsxwriter library, so loading one never loads the other through these
// functions.
DeferredLibrary& zip_library() {
    static DeferredLibrary library(TALLOWMERE_LIBZIP_SONAME);
    return library;
}

// Function is the decltype of the header's own declaration, so the pointer's type matches the
// signature the program was compiled against.
template <typename Function>
Function entry(DeferredLibrary& library, const char* name) {
    return reinterpret_cast<Function>(library.symbol(name));
}

}  // namespace
}  // namespace tallowmere

// Hidden, so that the loaded libraries' calls among their own functions go
// straight to themselves, never through these.
#define TALLOWMERE_FORWARD(library, name, ...)                                                      \
    static const auto real = tallowmere::entry<decltype(&name)>(tallowmere::library(), #name); \
    return real(__VA_ARGS__)
#define TALLOWMERE_HIDDEN __attribute__((visibility("hidden")))

extern "C" {

// Each forwarder keeps the declared signature, so the program's calls link here. Its static `real`
// is looked up on its first call only; if that lookup throws, the static stays uninitialised and
// the next call tries again.
TALLOWMERE_HIDDEN lxw_workbook* workbook_new_opt(const char* filename, lxw_workbook_options* options) {
    TALLOWMERE_FORWARD(xlsxwriter_library, workbook_new_opt, filename, options);
}
TALLOWMERE_HIDDEN lxw_worksheet* workbook_add_worksheet(lxw_workbook* workbook, const char* sheetname) {
    TALLOWMERE_FORWARD(xlsxwriter_library, workbook_add_worksheet, workbook, sheetname);
}
TALLOWMERE_HIDDEN lxw_format* workbook_add_format(lxw_workbook* workbook) {
    TALLOWMERE_FORWARD(xlsxwriter_library, workbook_add_format, workbook);
}
TALLOWMERE_HIDDEN void format_set_num_format(lxw_format* format, const char* num_format) {
    TALLOWMERE_FORWARD(xlsxwriter_library, format_set_num_format, format, num_format);
}
TALLOWMERE_HIDDEN lxw_error worksheet_write_string(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col,
                                                   const char* string, lxw_format* format) {
    TALLOWMERE_FORWARD(xlsxwriter_library, worksheet_write_string, worksheet, row, col, string, format);
}
TALLOWMERE_HIDDEN lxw_error worksheet_write_number(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col,
                                                   double number, lxw_format* format) {
    TALLOWMERE_FORWARD(xlsxwriter_library, worksheet_write_number, worksheet, row, col, number, format);
}
TALLOWMERE_HIDDEN lxw_error worksheet_write_blank(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col,
                                                  lxw_format* format) {
    TALLOWMERE_FORWARD(xlsxwriter_library, worksheet_write_blank, worksheet, row, col, format);
}
TALLOWMERE_HIDDEN lxw_error workbook_close(lxw_workbook* workbook) {
    TALLOWMERE_FORWARD(xlsxwriter_library, workbook_close, workbook);
}
TALLOWMERE_HIDDEN char* lxw_strerror(lxw_error error_num) {
    TALLOWMERE_FORWARD(xlsxwriter_library, lxw_strerror, error_num);
}

// The libzip forwarders load libzip only when one of them is first called; writing a workbook
// alone never opens it.
TALLOWMERE_HIDDEN zip_t* zip_open(const char* path, int flags, int* errorp) {
    TALLOWMERE_FORWARD(zip_library, zip_open, path, flags, errorp);
}
// Returning a void call's result is allowed in a void function, so the same macro serves these.
TALLOWMERE_HIDDEN void zip_discard(zip_t* archive) { TALLOWMERE_FORWARD(zip_library, zip_discard, archive); }
TALLOWMERE_HIDDEN int zip_error_code_system(const zip_error_t* error) {
    TALLOWMERE_FORWARD(zip_library, zip_error_code_system, error);
}
TALLOWMERE_HIDDEN void zip_error_fini(zip_error_t* error) { TALLOWMERE_FORWARD(zip_library, zip_error_fini, error); }
TALLOWMERE_HIDDEN void zip_error_init_with_code(zip_error_t* error, int code) {
    TALLOWMERE_FORWARD(zip_library, zip_error_init_with_code, error, code);
}
TALLOWMERE_HIDDEN const char* zip_error_strerror(zip_error_t* error) {
    TALLOWMERE_FORWARD(zip_library, zip_error_strerror, error);
}
TALLOWMERE_HIDDEN int zip_fclose(zip_file_t* file) { TALLOWMERE_FORWARD(zip_library, zip_fclose, file); }
TALLOWMERE_HIDDEN const char* zip_file_strerror(zip_file_t* file) {
    TALLOWMERE_FORWARD(zip_library, zip_file_strerror, file);
}
TALLOWMERE_HIDDEN zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
    TALLOWMERE_FORWARD(zip_library, zip_fopen_index, archive, index, flags);
}
TALLOWMERE_HIDDEN zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t size) {
    TALLOWMERE_FORWARD(zip_library, zip_fread, file, buffer, size);
}
TALLOWMERE_HIDDEN zip_int64_t zip_name_locate(zip_t* archive, const char* name, zip_flags_t flags) {
    TALLOWMERE_FORWARD(zip_library, zip_name_locate, archive, name, flags);
}
TALLOWMERE_HIDDEN int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
    TALLOWMERE_FORWARD(zip_library, zip_stat_index, archive, index, flags, stat);
}
TALLOWMERE_HIDDEN void zip_stat_init(zip_stat_t* stat) { TALLOWMERE_FORWARD(zip_library, zip_stat_init, stat); }
TALLOWMERE_HIDDEN const char* zip_strerror(zip_t* archive) { TALLOWMERE_FORWARD(zip_library, zip_strerror, archive); }

}  // extern "C"
