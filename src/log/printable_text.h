// Text that came from other processes, made fit to be written on a line of the console or the log.
#pragma once

#include <string>

namespace vexa {

/// `text` with every character that could end a line, move the cursor, start a terminal escape
/// sequence or reorder what a reader sees written as '?': the C0 controls but tab, DEL, the C1
/// controls, the Unicode line and paragraph separators, the bidirectional embeddings, overrides
/// and isolates (U+202A-U+202E, U+2066-U+2069) and the invisible direction marks (U+200E, U+200F,
/// U+061C). Everything else is kept as it is.
std::wstring PrintableText(const std::wstring& text);

}  // namespace vexa
