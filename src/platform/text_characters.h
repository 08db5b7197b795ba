#pragma once
// Counting and cutting text by user-perceived characters (grapheme clusters), so that a cut
// never splits an accented letter, a flag or an emoji sequence.

#include <QString>

#include <string>

namespace velumbra {

// The first `count` characters of UTF-8 text; the whole text when it is not longer.
std::string leadingCharacters(const std::string& text, int count);

// The number of characters of the text.
qsizetype graphemeCount(const QString& text);

}  // namespace velumbra
