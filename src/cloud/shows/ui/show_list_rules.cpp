/*
 * Holds the list's rules as plain functions over shows, roles and text, apart from any widget.
 * Sorting works on its own copy of the shows, and a sort order's text serves both as caption and
 * as the key by which sortOrderNamed() finds it again. The date texts go through one shared
 * ShowDateFormatters, which works out its date pattern once from the locale.
 */
#include "cloud/shows/ui/show_list_rules.h"

#include "platform/format.h"
#include "ui/wording.h"

#include <QCollator>
#include <QLocale>
#include <QRegularExpression>


#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace velumbra::showlist {

QString rawValue(ShowSortOrder order) {
    switch (order) {
    case ShowSortOrder::lastEdited:
        return QStringLiteral("Last Edited");
    case ShowSortOrder::created:
        return QStringLiteral("Date Created");
    case ShowSortOrder::name:
        return QStringLiteral("Name");
    }
    // Reached only by a value outside the enumerators, which yields a null string.
    return {};
}

std::optional<ShowSortOrder> sortOrderNamed(const QString& text) {
    // The match is exact, case included: "Name" gives the name order, "name" gives none.
    for (ShowSortOrder order : allSortOrders())
        if (rawValue(order) == text)
            return order;
    return std::nullopt;
}

const std::vector<ShowSortOrder>& allSortOrders() {
    // The sort menu is built in this order and ticked by position. An order left out here would be
    // missing from the menu and unknown to sortOrderNamed().
    static const std::vector<ShowSortOrder> orders{ShowSortOrder::lastEdited, ShowSortOrder::created,
                                                   ShowSortOrder::name};
    return orders;
}

namespace {

const QCollator& showNameCollator() {
    // Made on first use and kept, so the locale of that moment holds for later sorts too. Names
    // differing only in case, such as "Alpha" and "alpha", compare equal and keep their incoming
    // order.
    static const QCollator collator = [] {
        QCollator made{QLocale()};
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator;
}

QString plural(std::size_t count, const char* singular) {
    return QString::number(qulonglong(count)) + QLatin1Char(' ') + QLatin1String(singular) +
           (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

std::vector<FirestoreShow> sortedShows(std::vector<FirestoreShow> shows, ShowSortOrder order) {
    switch (order) {
    case ShowSortOrder::lastEdited:
        std::stable_sort(shows.begin(), shows.end(), [](const FirestoreShow& a, const FirestoreShow& b) {
            // Minus infinity stands in for a missing time, so that show lands at the end of the
            // descending order: 100, none, 300 becomes 300, 100, none. Two missing times compare
            // equal, which keeps the comparison a valid strict order.
            const double lowest = -std::numeric_limits<double>::infinity();
            return a.updatedAt.value_or(lowest) > b.updatedAt.value_or(lowest);
        });
        break;
    case ShowSortOrder::created:
        std::stable_sort(shows.begin(), shows.end(),
                         [](const FirestoreShow& a, const FirestoreShow& b) { return a.createdAt > b.createdAt; });
        break;
    case ShowSortOrder::name: {
        const QCollator& collator = showNameCollator();
        std::stable_sort(shows.begin(), shows.end(), [&](const FirestoreShow& a, const FirestoreShow& b) {
            return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
        });
        break;
    }
    }
    return shows;
}

QString showCountText(std::size_t count) { return plural(count, "show"); }
QString memberCountText(std::size_t count) { return plural(count, "member"); }

std::optional<CollaboratorRole> roleOf(const FirestoreShow& show, const std::optional<std::string>& userId) {
    if (!userId)
        return std::nullopt;
    const auto entry = show.collaborators.find(*userId);
    if (entry == show.collaborators.end())
        return std::nullopt;
    return entry->second.role;
}

QString roleTitle(CollaboratorRole role) {
    switch (role) {
    case CollaboratorRole::owner:
        return QStringLiteral("Owner");
    case CollaboratorRole::editor:
        return QStringLiteral("Editor");
    case CollaboratorRole::viewer:
        return QStringLiteral("Viewer");
    }
    return {};
}

QString normalizedInviteCode(const QString& text) {
    const QString upper = text.toUpper();
    QString kept;
    kept.reserve(upper.size());
    // By code point, so letters outside the basic plane are kept whole.
    for (const char32_t c : upper.toUcs4()) {
        // Spaces and dashes drop out, so "ab-12 c" becomes "AB12C".
        if (QChar::isLetterOrNumber(c))
            kept.append(QString::fromUcs4(&c, 1));
    }
    return kept;
}

struct ShowDateFormatters::Impl {
    QLocale locale;
    QString mediumFormat;
};

ShowDateFormatters::ShowDateFormatters() : impl_(new Impl) {
    // The locale's long date without the weekday and with abbreviated months: the medium style.
    QString format = impl_->locale.dateFormat(QLocale::LongFormat);
    // Matches the four-letter weekday field and the separators after it, up to the next day, month
    // or year letter. "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" here, and the replacement below
    // makes it "MMM d, yyyy".
    static const QRegularExpression weekday(QStringLiteral("d{4}[^dMy]*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    impl_->mediumFormat = format.trimmed();
}

const ShowDateFormatters& ShowDateFormatters::shared() {
    // Held by a pointer that is not deleted, so the formatters remain usable while other static
    // objects are destroyed at exit.
    static const ShowDateFormatters* formatters = new ShowDateFormatters();
    return *formatters;
}

QString ShowDateFormatters::mediumDate(double date) const {
    // The day is taken after the change to local time, so the same moment can give different dates
    // in different time zones.
    const QDate day = ReferenceDate::toDateTime(date).toLocalTime().date();
    return impl_->locale.toString(day, impl_->mediumFormat);
}

QString ShowDateFormatters::relativePhrase(double date, double now) const {
    return relativeTimePhrase(date, now, impl_->locale);
}

QString createdText(const FirestoreShow& show) {
    return QStringLiteral("Created ") + ShowDateFormatters::shared().mediumDate(show.createdAt);
}

QString editedText(const FirestoreShow& show, double now) {
    // A show without an edit time is phrased as edited at `now`, whereas sortedShows() places it
    // after the dated ones.
    return QStringLiteral("Edited ") + ShowDateFormatters::shared().relativePhrase(show.updatedAt.value_or(now), now);
}

}  // namespace velumbra::showlist
