#pragma once

#include "platform/document_database.h"
#include "platform/main_thread.h"

#include <memory>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velumbra {

// The changes a query listener reports between its last result and the current one: removals in
// the old order first, then additions and modifications in the new order. Both backends use it, so
// listeners see the same change lists whichever database serves them.
inline std::vector<DocumentChange> queryChanges(const std::vector<DocumentSnapshot>& previous,
                                                const std::vector<DocumentSnapshot>& next) {
    std::unordered_map<std::string, int> oldIndex;
    std::unordered_map<std::string, int> newIndex;
    for (size_t i = 0; i < previous.size(); ++i)
        oldIndex.emplace(previous[i].documentId(), int(i));
    for (size_t i = 0; i < next.size(); ++i)
        newIndex.emplace(next[i].documentId(), int(i));
    std::vector<DocumentChange> changes;
    for (size_t i = 0; i < previous.size(); ++i)
        if (!newIndex.count(previous[i].documentId()))
            changes.push_back(DocumentChange{DocumentChangeKind::removed, previous[i], int(i), -1});
    for (size_t i = 0; i < next.size(); ++i) {
        auto old = oldIndex.find(next[i].documentId());
        if (old == oldIndex.end())
            changes.push_back(DocumentChange{DocumentChangeKind::added, next[i], -1, int(i)});
        else if (previous[size_t(old->second)].data != next[i].data)
            changes.push_back(DocumentChange{DocumentChangeKind::modified, next[i], old->second, int(i)});
    }
    return changes;
}

// A listener refused before it started (a bad path or query): the error reaches its callback in
// a later main-thread turn, as every listener's first answer does, unless removed before.
template <typename Callback>
ListenerRegistration refusedListener(QObject* context, Callback callback, DocumentDatabaseError error) {
    auto token = std::make_shared<ListenerRegistration::Token>();
    runOnMainThread(context, [token, callback = std::move(callback), error] {
        if (token->active.exchange(false) && callback)
            callback(nullptr, &error);
    });
    return ListenerRegistration(token);
}

}  // namespace velumbra
