/*
 * Grapheme boundaries are found on UTF-16, so UTF-8 text is converted before a cut and back after
 * it.
 */
#include "platform/text_characters.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace velumbra {

std::string leadingCharacters(const std::string& text, int count) {
    // A negative count acts as 0.
    if (text.size() <= std::size_t(std::max(count, 0)))
        return text;  // no character is shorter than a byte
    const QString whole = QString::fromUtf8(text.data(), qsizetype(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        // A result of -1 means the text ran out before `count` clusters.
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return whole.left(end).toStdString();
}

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each boundary after position 0 ends one cluster.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

}  // namespace velumbra
