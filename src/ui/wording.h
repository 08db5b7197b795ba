#pragma once
// The short relative phrase of a stored time ("5 min. ago", "vor 3 Std."), and counted nouns
// ("1 step", "3 steps"). Every list row that says how long ago something was edited, created or
// joined words it here.

#include <QLocale>
#include <QString>

namespace velumbra {

// `date` relative to `now` (both in seconds on one clock) in the locale's abbreviated relative
// style, truncated to the largest whole unit. A time not yet a second in the past, or in the
// future (a clock skewed between machines), reads "just now": an edit is never "in 3 yr.".
QString relativeTimePhrase(double date, double now, const QLocale& locale = QLocale());

// "1 step", "0 steps", "3 steps": the English plural of a counted noun.
QString countedNoun(long long count, const QString& singular, const QString& plural);

}  // namespace velumbra
