/*
 * Lower-cases, trims and compares UTF-8 text, staying with the bytes where they settle the answer
 * and going through QString where Unicode rules matter. isASCIIText chooses between the two in
 * lowercased and canonicallyEqual. compareNames has no such shortcut: it walks both names together
 * as code points, taking facing digit runs as numbers and other characters case-folded.
 */
#include "model/text_utils.h"

#include <QList>
#include <QString>

namespace velumbra::text {

namespace {

bool isASCIIText(std::string_view text) {
    // Read as unsigned because plain char may be signed, and a byte such as 0xC3 would then be
    // negative and pass for ASCII.
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

QString composedText(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).normalized(QString::NormalizationForm_C);
}

}  // namespace

std::string lowercased(std::string_view text) {
    if (isASCIIText(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower().toStdString();
}

// An empty list gives false. An empty needle is found in any text, even an empty one.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto needle : needles)
        if (contains(text, needle))
            return true;
    return false;
}

// The result is a view into the caller's text, so that text must outlive it. Text of blanks alone
// is used up by the first loop, and the empty test keeps the second from reading back() of
// nothing.
std::string_view trimBlanks(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    // ASCII has no composed forms: different bytes are different text.
    if (isASCIIText(a) && isASCIIText(b))
        return false;
    return composedText(a) == composedText(b);
}

int compareNames(const QString& a, const QString& b) {
    // By code point, so a digit or letter outside the first plane counts as one; a digit run of
    // any script (fullwidth, Arabic-Indic…) is read by its value, as its ASCII twin.
    const QList<uint> x = a.toUcs4(), y = b.toUcs4();
    const auto isDigit = [](uint c) { return QChar::isDigit(char32_t(c)); };
    qsizetype i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (isDigit(x[i]) && isDigit(y[j])) {
            qsizetype ie = i, je = j;
            while (ie < x.size() && isDigit(x[ie]))
                ++ie;
            while (je < y.size() && isDigit(y[je]))
                ++je;
            // Leading zeros aside, the longer run is the larger number; else the first digit apart.
            qsizetype is = i, js = j;
            // At least one digit stays, so "000" is compared as 0 and "007" as 7.
            while (ie - is > 1 && QChar::digitValue(char32_t(x[is])) == 0)
                ++is;
            while (je - js > 1 && QChar::digitValue(char32_t(y[js])) == 0)
                ++js;
            // Comparing lengths and then digits avoids building a number, so a run of any length
            // cannot overflow. For 9 against 10 the lengths 1 and 2 decide.
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            for (; is < ie; ++is, ++js)
                if (const int dx = QChar::digitValue(char32_t(x[is])), dy = QChar::digitValue(char32_t(y[js])); dx != dy)
                    return dx < dy ? -1 : 1;
            // Runs of equal value may differ in length, as "007" and "7" do, so each index jumps
            // to its own end.
            i = ie;
            j = je;
            continue;
        }
        // A digit facing a non-digit also lands here and goes by code point, so "1" comes before
        // "a".
        const char32_t ca = QChar::toCaseFolded(char32_t(x[i])), cb = QChar::toCaseFolded(char32_t(y[j]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // What is left is compared, not the whole length: "Par 007" and "Par 7" both have 0 left and
    // are equal, while "Par" has 0 left against 2 in "Par 1" and comes first.
    return x.size() - i == y.size() - j ? 0 : (x.size() - i < y.size() - j ? -1 : 1);
}

int compareNames(std::string_view a, std::string_view b) {
    return compareNames(QString::fromUtf8(a.data(), qsizetype(a.size())), QString::fromUtf8(b.data(), qsizetype(b.size())));
}

}  // namespace velumbra::text
