/*
 * Turns a whole text into a finite double, or into nothing, reading it with a locale object of its
 * own so that the process locale cannot change the decimal point.
 */
#include "stage/layout/ui/stage_number_text.h"

#include <QByteArray>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace velumbra {
namespace {

locale_t posixLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

}  // namespace

std::optional<double> parseStageNumber(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // Without this test empty text would read as 0, and strtod_l would skip leading spaces.
    if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes.front())))
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, posixLocale());
    if (end != bytes.constData() + bytes.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace velumbra
