#pragma once
// PDF text extraction. Pages come out in physical layout (what `pdftotext
// -layout` prints): a table row stays on one line and its columns keep their
// places, which is the text every parser plug-in is written against.
// Safe to call from several threads at once, each on its own file: every call
// opens a document of its own, and poppler's process-wide state is set up
// once, by prepare_pdf_extraction.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallowmere {

// Sets poppler's process-wide state up, on the first call only: its message
// callback, and its global parameters kept for the life of the process.
// Extraction calls it itself; code that starts extracting threads calls it
// first, so that the set-up happens before any of them runs.
void prepare_pdf_extraction();

// The text of every page in document order. A page without a text layer (or
// one that cannot be loaded) gives empty text. Page texts hold no form feeds
// and no trailing line feeds. On failure the description names the file:
// "Cannot open PDF: {name} does not exist" / "is not a file" / "cannot be read:
// {reason}" / "is empty" / "is not a PDF file" / "is encrypted with a password" /
// "is damaged or truncated", where {name} is the path's last component.
Result<std::vector<std::string>> extract_pdf_pages(const std::string& pdf_path);

// Page texts joined with one line feed between neighbours, none at the end.
std::string join_pages(const std::vector<std::string>& pages);

// UTF-16 code units (poppler's ustring) as UTF-8. A lone surrogate becomes
// U+FFFD so that the text stays valid UTF-8; a leading byte-order mark is dropped.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace tallowmere
