/*
 * Words the age of a timestamp through ICU's relative formatter and puts counts before nouns. An
 * age under one second, in the future or not finite takes the "now" wording; any other is cut down
 * to its largest whole unit. If ICU reports a failure the phrase is empty.
 */
#include "ui/wording.h"

#include <unicode/reldatefmt.h>

#include <cmath>
#include <memory>

namespace velumbra {

namespace {

// The length is passed because the ICU buffer need not end in a zero.
QString fromIcu(const icu::UnicodeString& text) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
}

// Made once per locale and kept: a list rebuilds its rows' phrases often (main thread only).
const icu::RelativeDateTimeFormatter* formatterFor(const QLocale& locale) {
    // One formatter is held, for the latest locale; asking for another replaces it and ends the
    // life of the pointer returned before.
    static QString heldName;
    static std::unique_ptr<icu::RelativeDateTimeFormatter> held;
    if (held && heldName == locale.name())
        return held.get();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toUtf8().constData());
    auto made = std::make_unique<icu::RelativeDateTimeFormatter>(icuLocale, nullptr, UDAT_STYLE_SHORT,
                                                                 UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        return nullptr;
    held = std::move(made);
    heldName = locale.name();
    return held.get();
}

}  // namespace

QString relativeTimePhrase(double date, double now, const QLocale& locale) {
    const double elapsed = now - date;
    const icu::RelativeDateTimeFormatter* found = formatterFor(locale);
    if (!found)
        return {};
    const icu::RelativeDateTimeFormatter& formatter = *found;
    UErrorCode status = U_ZERO_ERROR;
    if (!std::isfinite(elapsed) || elapsed < 1.0) {
        if (locale.language() == QLocale::English)
            return QStringLiteral("just now");
        icu::UnicodeString text;
        formatter.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, text, status);
        return U_FAILURE(status) ? QString() : fromIcu(text);
    }
    struct Step {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // Largest first, since the loop stops at the first unit that fits. Months count 30 days and
    // years 365, so 364 days read as 12 months.
    static const Step steps[] = {{365.0 * 86400.0, UDAT_REL_UNIT_YEAR}, {30.0 * 86400.0, UDAT_REL_UNIT_MONTH},
                                 {7.0 * 86400.0, UDAT_REL_UNIT_WEEK},   {86400.0, UDAT_REL_UNIT_DAY},
                                 {3600.0, UDAT_REL_UNIT_HOUR},          {60.0, UDAT_REL_UNIT_MINUTE},
                                 {1.0, UDAT_REL_UNIT_SECOND}};
    for (const Step& step : steps) {
        if (elapsed < step.seconds)
            continue;
        icu::UnicodeString text;
        // Negative means past: 3 h 59 min is 14340 s, over 3600 gives 3.98, truncated to 3 and
        // passed as -3. The numeric form keeps one day as a count instead of "yesterday".
        formatter.formatNumeric(-std::trunc(elapsed / step.seconds), step.unit, text, status);
        return U_FAILURE(status) ? QString() : fromIcu(text);
    }
    return {};
}

// Only exactly 1 takes the singular, so 0 and -1 take the plural.
QString countedNoun(long long count, const QString& singular, const QString& plural) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? singular : plural);
}

}  // namespace velumbra
