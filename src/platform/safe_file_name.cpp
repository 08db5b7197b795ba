#include "platform/safe_file_name.h"

#include <QCryptographicHash>
#include <QDir>

namespace velumbra {
namespace {

constexpr qsizetype kMaxNameBytes = 200;  // leaves room for suffixes under the usual 255-byte limit

bool needsEncoding(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('%') || c.unicode() < 0x20
           || c.unicode() == 0x7f;
}

void appendEncoded(QString& out, QChar c) {
    const QByteArray utf8 = QString(c).toUtf8();
    for (unsigned char byte : utf8)
        out += QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QString safeFileName(const QString& identifier) {
    if (identifier.isEmpty())
        throw UnsafeFileNameError("An empty identifier cannot name a file.");
    QString name;
    name.reserve(identifier.size());
    for (qsizetype i = 0; i < identifier.size(); ++i) {
        const QChar c = identifier[i];
        if (needsEncoding(c) || (i == 0 && c == QLatin1Char('.')))
            appendEncoded(name, c);
        else
            name += c;
    }
    if (name.toUtf8().size() > kMaxNameBytes) {
        // "%-" cannot occur in a name that was not shortened (every "%" there starts an
        // escape of two hex digits), so no identifier, long or short, can produce another's
        // shortened name; the full hash tells long identifiers apart.
        const QString tail = QStringLiteral("%-")
                             + QString::fromLatin1(
                                 QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha256).toHex());
        const qsizetype room = kMaxNameBytes - tail.size();
        QString shortened = name.left(room);  // every UTF-16 unit takes at least one byte
        while (shortened.toUtf8().size() > room || (!shortened.isEmpty() && shortened.back().isHighSurrogate()))
            shortened.chop(1);
        name = shortened + tail;
    }
    return name;
}

QString safePathInside(const QString& folder, const QString& identifier, const QString& suffix) {
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + safeFileName(identifier) + suffix);
    if (!candidate.startsWith(root + QLatin1Char('/')) || candidate.mid(root.size() + 1).contains(QLatin1Char('/')))
        throw UnsafeFileNameError("The identifier \"" + identifier.toStdString() + "\" does not name a file inside its folder.");
    return candidate;
}

}  // namespace velumbra
