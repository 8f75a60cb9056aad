// PDF text extraction through poppler (the library itself is not built with
// the sanitizers' instrumentation, so its own faults show only where they
// crash), and the conversion of poppler's UTF-16 text, which must give valid
// UTF-8 for any code units.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "adapters/pdf_text.h"
#include "base/utf8.h"
#include "fuzz_support.h"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
    FUZZ_CHECK(is_valid_utf8(utf16_to_utf8(units)));

    std::string path = fuzz::write_scratch_file("statement.pdf", fuzz::as_text(data, size));
    Result<std::vector<std::string>> pages = extract_pdf_pages(path);
    if (pages) {
        for (const std::string& page : *pages) {
            FUZZ_CHECK(is_valid_utf8(page));
            FUZZ_CHECK(page.find('\f') == std::string::npos);
        }
        join_pages(*pages);
    }
    return 0;
}
