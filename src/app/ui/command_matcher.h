#pragma once
// Which palette commands match the typed text and in which order: a field matches as a
// contiguous piece or as its letters in order with gaps; contiguous, early and word-start
// matches score higher. A command scores its best field (title 100, keywords 30, subtitle 10).

#include "app/ui/palette_command.h"

#include <optional>
#include <vector>

class QCollator;

namespace velumbra {

namespace CommandMatcher {

// The matching commands, best first; ties by title (the current locale's collation, letter
// case ignored), then input order. A blank query gives every command in title order.
std::vector<PaletteCommand> rank(const QString& query, const std::vector<PaletteCommand>& commands);

// `query` and `text` already lower-cased; none when the text does not match.
std::optional<int> fuzzyScore(const QString& query, const QString& text, int base);

// The query without spaces, tabs and other space separators at either end (line breaks stay).
QString trimmedQuery(const QString& query);

}  // namespace CommandMatcher

}  // namespace velumbra
