/*
 * Answers lookups of user profiles from a map in memory and fills that map from the document
 * database. Lookups that miss put their read on the event loop, so the caller gets its answer
 * before any reading begins. An id is pending from the start of its read to the end, whether that
 * ends in a profile, an error or nothing, which is what lets a user without a result be asked for
 * again. New profiles are announced by usersChanged, after which a repeated lookup finds them.
 * Callbacks hold the cache weakly, since an answer may arrive after it is destroyed.
 */
#include "cloud/shows/user_cache.h"

#include "cloud/model/firestore_path.h"
#include "platform/format.h"
#include "platform/log.h"

#include <QPointer>

namespace velumbra {

namespace {

const Logger& userCacheLog() {
    static const Logger logger("com.velumbra", "UserCache");
    return logger;
}

CollectionPath usersCollection() { return CollectionPath::fromString(std::string(FirestorePath::users)); }

}  // namespace

UserCache& UserCache::shared() {
    static UserCache* cache = new UserCache();  // lives as long as the process
    return *cache;
}

UserCache::UserCache(std::shared_ptr<DocumentDatabase> database, QObject* parent)
    : QObject(parent), db_(database ? std::move(database) : DocumentDatabase::shared()) {}

std::optional<std::string> UserCache::fetchIfNeeded(const std::string& userId) {
    if (const auto it = users_.find(userId); it != users_.end()) {
        if (it->second.displayName)
            return it->second.displayName;
        const std::string& email = it->second.email;
        return email.substr(0, email.find('@'));
    }
    // An id becomes pending only when the queued read starts, so several lookups before that all
    // pass this test; fetchUser tests again and drops the repeats.
    if (!pendingFetches_.count(userId))
        fetch(userId);
    return std::nullopt;
}

void UserCache::fetchAllIfNeeded(const std::vector<std::string>& userIds) {
    std::vector<std::string> wanted;
    for (const std::string& id : userIds)
        if (!users_.count(id) && !pendingFetches_.count(id))
            wanted.push_back(id);
    if (wanted.empty())
        return;
    QPointer<UserCache> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, wanted] {
            if (self)
                self->fetchUsers(wanted);
        },
        Qt::QueuedConnection);
}

void UserCache::fetch(const std::string& userId) {
    QPointer<UserCache> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, userId] {
            if (self)
                self->fetchUser(userId);
        },
        Qt::QueuedConnection);
}

// Does not look at users_, so a direct call reads a cached user again and replaces the entry.
void UserCache::fetchUser(const std::string& userId) {
    if (pendingFetches_.count(userId))
        return;
    // Must precede getDocument: if the answer came within that call, a later insert would leave
    // the id pending for good.
    pendingFetches_.insert(userId);
    QPointer<UserCache> self(this);
    db_->getDocument(usersCollection().document(userId), [self, userId](DocumentResult<DocumentSnapshot> read) {
        if (!self)
            return;
        if (!read) {
            userCacheLog().error(QStringLiteral("Error fetching user %1: %2")
                                     .arg(QString::fromStdString(userId), QString::fromStdString(read.error().message)));
        } else if (read.value().exists) {
            try {
                // The right side is evaluated first, so a decode that throws leaves no empty entry
                // behind in the map.
                self->users_[userId] = read.value().decode<FirestoreUser>();
                Q_EMIT self->usersChanged();
            } catch (const std::exception&) {
                // A document that does not decode is skipped.
            }
        }
        self->pendingFetches_.erase(userId);
    });
}

void UserCache::fetchUsers(const std::vector<std::string>& userIds) {
    if (userIds.empty())
        return;
    // The whole list is marked at once, so a user in a later chunk is not read singly while
    // earlier chunks run.
    for (const std::string& id : userIds)
        pendingFetches_.insert(id);
    fetchChunk(std::make_shared<std::vector<std::string>>(userIds), 0);
}

// Reads one chunk and calls itself from the callback with the end as the new start. With 23 ids
// the starts are 0, 10, 20 and 23; the last finds nothing left and releases all the ids together,
// so even those already cached stay pending until then.
void UserCache::fetchChunk(std::shared_ptr<std::vector<std::string>> userIds, std::size_t start) {
    if (start >= userIds->size()) {
        for (const std::string& id : *userIds)
            pendingFetches_.erase(id);
        return;
    }
    const std::size_t end = std::min(start + chunkSize, userIds->size());
    std::vector<std::string> chunk(userIds->begin() + static_cast<std::ptrdiff_t>(start),
                                   userIds->begin() + static_cast<std::ptrdiff_t>(end));
    QPointer<UserCache> self(this);
    db_->getDocuments(Query(usersCollection()).whereDocumentIdIn(std::move(chunk)),
                      [self, userIds, end](DocumentResult<QuerySnapshot> read) {
                          if (!self)
                              return;
                          if (!read) {
                              userCacheLog().error(QStringLiteral("Error fetching users batch: %1")
                                                       .arg(QString::fromStdString(read.error().message)));
                          } else {
                              bool changed = false;
                              for (const DocumentSnapshot& document : read.value().documents) {
                                  try {
                                      self->users_[document.documentId()] = document.decode<FirestoreUser>();
                                      changed = true;
                                  } catch (const std::exception&) {
                                      // Skipped, as a single read skips it.
                                  }
                              }
                              // One signal per chunk, however many profiles it brought.
                              if (changed)
                                  Q_EMIT self->usersChanged();
                          }
                          // Also reached after a failed chunk: stopping there would skip the rest
                          // and leave the whole list pending.
                          self->fetchChunk(userIds, end);
                      });
}

std::optional<FirestoreUser> UserCache::user(const std::string& userId) const {
    const auto it = users_.find(userId);
    if (it == users_.end())
        return std::nullopt;
    return it->second;
}

// An existing entry wins, so a profile read from the database is not overwritten by the few values
// given here; a read that finishes later does replace them.
void UserCache::cacheUser(const std::string& userId, const std::optional<std::string>& email,
                          const std::optional<std::string>& displayName, const std::optional<std::string>& photoURL) {
    if (users_.count(userId))
        return;
    FirestoreUser user;
    user.id = userId;
    user.email = email.value_or(std::string());
    user.displayName = displayName;
    user.photoURL = photoURL;
    // Both times are the moment of caching, not those of the user's stored document.
    user.createdAt = user.lastLoginAt = ReferenceDate::now();
    user.preferences = UserPreferences{std::nullopt, true};
    users_[userId] = std::move(user);
    Q_EMIT usersChanged();
}

void UserCache::clear() {
    users_.clear();
    Q_EMIT usersChanged();
}

}  // namespace velumbra
