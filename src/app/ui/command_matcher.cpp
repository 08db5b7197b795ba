/*
 * Ranks palette commands against typed text. rank trims and folds the query, folds the fields the
 * same way, scores them through fuzzyScore and keeps a command's highest score. fuzzyScore
 * compares characters exactly, so both sides must be folded before the call. It tries a contiguous
 * match first and only then walks both texts by user-perceived character. One collator, shared by
 * all calls, orders blank queries and breaks ties.
 */
#include "app/ui/command_matcher.h"

#include <QCollator>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace velumbra {

namespace CommandMatcher {

namespace {

bool matcherIsSpace(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Lower case (the same for every locale), composed so that equivalent sequences compare equal.
QString matcherFolded(const QString& text) {
    return text.toLower().normalized(QString::NormalizationForm_C);
}

// Where each user-perceived character starts, and the end. Text of plain code points skips
// the boundary finder: every unit is then a character of its own.
std::vector<int> matcherGraphemeStarts(const QString& text) {
    std::vector<int> starts;
    starts.reserve(text.size() + 1);
    bool plain = true;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Below U+0300 there are no combining marks or surrogates, and the only pair that forms
        // one character is CR LF, hence the separate test for the carriage return.
        if (u >= 0x0300 || u == u'\r') {
            plain = false;
            break;
        }
    }
    // The end offset is stored too, so "ab" gives 0, 1, 2 and an empty text gives just 0. Callers
    // rely on this when they take size minus one as the character count.
    if (plain) {
        for (int i = 0; i <= int(text.size()); ++i)
            starts.push_back(i);
        return starts;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    starts.push_back(0);
    while (finder.toNextBoundary() > 0)
        starts.push_back(int(finder.position()));
    if (starts.back() != int(text.size()))
        starts.push_back(int(text.size()));
    return starts;
}

// Needs i below the character count, since it reads starts[i + 1]. The view points into text,
// which must outlive it.
QStringView matcherGrapheme(const QString& text, const std::vector<int>& starts, std::size_t i) {
    return QStringView(text).mid(starts[i], starts[i + 1] - starts[i]);
}

QCollator& matcherCollator() {
    static QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

}  // namespace

QString trimmedQuery(const QString& query) {
    qsizetype begin = 0, end = query.size();
    while (begin < end && matcherIsSpace(query[begin]))
        ++begin;
    while (end > begin && matcherIsSpace(query[end - 1]))
        --end;
    return query.mid(begin, end - begin);
}

std::optional<int> fuzzyScore(const QString& query, const QString& text, int base) {
    // Must come before the search: indexOf finds an empty query at 0, which would score base +
    // 1500.
    if (query.isEmpty())
        return 0;
    const qsizetype at = text.indexOf(query);
    if (at >= 0) {
        // Characters before the match, not code units.
        const int before = at == 0 ? 0 : int(matcherGraphemeStarts(text.left(at)).size()) - 1;
        // With base 100, "bl" in "blackout" gives 1600, while "out" has five characters before it
        // and gives 1095.
        return base + 1000 + (before == 0 ? 500 : 0) - before;
    }
    const auto textStarts = matcherGraphemeStarts(text);
    const auto queryStarts = matcherGraphemeStarts(query);
    const std::size_t textCount = textStarts.size() - 1;
    const std::size_t queryCount = queryStarts.size() - 1;
    if (textCount < queryCount)
        return std::nullopt;
    int score = base;
    std::size_t j = 0;
    std::optional<std::size_t> last;
    for (std::size_t k = 0; k < queryCount; ++k) {
        const QStringView wanted = matcherGrapheme(query, queryStarts, k);
        std::size_t i = j;
        // Takes the first occurrence from j on and never goes back for a better placed one.
        while (i < textCount && matcherGrapheme(text, textStarts, i) != wanted)
            ++i;
        if (i >= textCount)
            return std::nullopt;
        // "nsc" in "new scene" from base 100: n adds 10 + 20, s adds 10 + 20 after the space, c
        // adds 25 right after s, 185 in all.
        score += last && i == *last + 1 ? 25 : 10;
        if (i == 0) {
            score += 20;
        } else {
            const QStringView previous = matcherGrapheme(text, textStarts, i - 1);
            if (previous == u" " || previous == u"-" || previous == u".")
                score += 20;
        }
        last = i;
        j = i + 1;
    }
    return score;
}

// isEnabled plays no part here, so disabled commands are ranked like the others.
std::vector<PaletteCommand> rank(const QString& query, const std::vector<PaletteCommand>& commands) {
    const QString trimmed = trimmedQuery(query);
    QCollator& collator = matcherCollator();
    if (trimmed.isEmpty()) {
        std::vector<PaletteCommand> all = commands;
        std::stable_sort(all.begin(), all.end(), [&](const PaletteCommand& a, const PaletteCommand& b) {
            return collator.compare(a.title, b.title) < 0;
        });
        return all;
    }
    const QString q = matcherFolded(trimmed);
    struct Scored {
        std::size_t index;
        int score;
    };
    std::vector<Scored> kept;
    for (std::size_t n = 0; n < commands.size(); ++n) {
        const PaletteCommand& command = commands[n];
        std::optional<int> best = fuzzyScore(q, matcherFolded(command.title), 100);
        for (const QString& keyword : command.keywords) {
            if (keyword.isEmpty())
                continue;
            const auto k = fuzzyScore(q, matcherFolded(keyword), 30);
            // The base does not decide alone: a keyword that starts with the query scores 1530 and
            // beats a title that only has its letters scattered.
            if (k && (!best || *best < *k))
                best = k;
        }
        if (command.subtitle) {
            const auto t = fuzzyScore(q, matcherFolded(*command.subtitle), 10);
            if (t && (!best || *best < *t))
                best = t;
        }
        if (best)
            kept.push_back({n, *best});
    }
    std::stable_sort(kept.begin(), kept.end(), [&](const Scored& a, const Scored& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return collator.compare(commands[a.index].title, commands[b.index].title) < 0;
    });
    std::vector<PaletteCommand> ranked;
    ranked.reserve(kept.size());
    for (const Scored& s : kept)
        ranked.push_back(commands[s.index]);
    return ranked;
}

}  // namespace CommandMatcher

}  // namespace velumbra
