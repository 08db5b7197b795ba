#pragma once
// What the show list and its rows compute from the show manager's lists: the sort orders, the
// count texts, the dates of a row and the invite code as the join sheet keeps it.

#include "cloud/model/user_records.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace velumbra {

enum class ShowSortOrder { lastEdited, created, name };

namespace showlist {

// "Last Edited", "Date Created", "Name".
QString rawValue(ShowSortOrder order);
std::optional<ShowSortOrder> sortOrderNamed(const QString& rawValue);
const std::vector<ShowSortOrder>& allSortOrders();

// A stable sort: ties keep the order given. Without `updatedAt` a show edits last of all.
std::vector<FirestoreShow> sortedShows(std::vector<FirestoreShow> shows, ShowSortOrder order);

// "0 shows", "1 show", "5 shows"; "1 member", "3 members".
QString showCountText(std::size_t count);
QString memberCountText(std::size_t count);

// The user's role in the show (a pending entry's too); none without a user or an entry.
std::optional<CollaboratorRole> roleOf(const FirestoreShow& show, const std::optional<std::string>& userId);
// "Owner", "Editor", "Viewer".
QString roleTitle(CollaboratorRole role);

// Upper case, letters and numbers only (in the Unicode sense); no length limit.
QString normalizedInviteCode(const QString& text);

// The two formatters of the rows, made once per process on the main thread and kept for it:
// a medium date in the user's locale and the short relative phrase ("3 hr. ago").
class ShowDateFormatters {
public:
    static const ShowDateFormatters& shared();
    // `date` in seconds since 2001.
    QString mediumDate(double date) const;
    // The phrase for `date` seen from `now` (seconds since 2001).
    QString relativePhrase(double date, double now) const;

private:
    ShowDateFormatters();
    struct Impl;
    Impl* impl_;
};

// "Created " and the medium date; "Edited " and the phrase (the present moment without one).
QString createdText(const FirestoreShow& show);
QString editedText(const FirestoreShow& show, double now);

}  // namespace showlist
}  // namespace velumbra
