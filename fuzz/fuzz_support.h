#pragma once
// What the harnesses share: a scratch directory of the process's own for the
// readers that take a path, inputs cut into parts, workbooks made from text,
// and a check that ends the run loudly when a promised property fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace tallowmere::fuzz {

// A fresh directory under $TMPDIR (else /tmp), made on first use and removed
// with everything in it when the process exits normally.
const std::string& scratch_dir();

// Writes `bytes` as `name` in the scratch directory, replacing what was
// there; returns the file's path. Aborts when the file cannot be written.
std::string write_scratch_file(const std::string& name, std::string_view bytes);

// The input as text.
inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The text before the first `separator` and the text after it; all of it and
// nothing when there is none.
std::pair<std::string_view, std::string_view> split_once(std::string_view text, char separator);

// A workbook's bytes from a harness input. An input that starts with "PK" is
// taken as a ZIP file as it stands. Anything else is a list of parts, each
// "@@ <name>" on a line of its own followed by its content, and becomes a ZIP
// with those parts stored uncompressed: mutations then reach the XML rather
// than dying in a deflate stream or a checksum.
std::string workbook_bytes(std::string_view input);

[[noreturn]] void check_failed(const char* condition, const char* file, int line);

}  // namespace tallowmere::fuzz

// A property the code under test promises; abort() makes both libFuzzer and
// the replay test report it.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::tallowmere::fuzz::check_failed(#condition, __FILE__, __LINE__))
