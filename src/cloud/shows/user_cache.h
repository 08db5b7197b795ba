#pragma once
// Other users' profiles (collaborators, inviters) for rows that show their names. A lookup
// answers from memory at once and, for a user not cached yet, starts a read whose result is
// published later; a user whose read is running is not read again, and lists are read ten
// identifiers per query. Main thread only.

#include "cloud/model/user_records.h"
#include "platform/document_database.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velumbra {

class UserCache : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t chunkSize = 10;

    // The process-wide cache, made on first use (on the main thread).
    static UserCache& shared();

    // The shared database when none.
    explicit UserCache(std::shared_ptr<DocumentDatabase> database = nullptr, QObject* parent = nullptr);

    const std::map<std::string, FirestoreUser>& users() const { return users_; }
    const std::set<std::string>& pendingFetches() const { return pendingFetches_; }

    // The name to show: the display name (even empty), else the e-mail before its first "@".
    // None for a user not cached, whose read then starts unless one is running.
    std::optional<std::string> fetchIfNeeded(const std::string& userId);
    // Starts one read of those neither cached nor pending; they become pending when it starts.
    void fetchAllIfNeeded(const std::vector<std::string>& userIds);
    void fetchUser(const std::string& userId);
    void fetchUsers(const std::vector<std::string>& userIds);
    std::optional<FirestoreUser> user(const std::string& userId) const;
    void cacheUser(const std::string& userId, const std::optional<std::string>& email,
                   const std::optional<std::string>& displayName, const std::optional<std::string>& photoURL);
    void fetch(const std::string& userId);
    void clear();

Q_SIGNALS:
    void usersChanged();

private:
    void fetchChunk(std::shared_ptr<std::vector<std::string>> userIds, std::size_t start);

    std::shared_ptr<DocumentDatabase> db_;
    std::map<std::string, FirestoreUser> users_;
    std::set<std::string> pendingFetches_;
};

}  // namespace velumbra
