#pragma once
// The show's stage layouts between the layout storage of this machine and the show's cloud
// collection "layouts". Remote batches are merged into the stored list, written back and sent
// on `layoutsChanged`, which the layout coordinator follows; local marks collect in `pending`
// for the sync's upload, and `save()` asks the sync for it. Main thread only.

#include "cloud/model/content_records.h"
#include "cloud/sync/collection_sync_core.h"
#include "platform/firestore_collection_listener.h"
#include "stage/layout/layout_storage.h"
#include "stage/layout/layout_sync_service.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class LayoutSyncHandler final : public LayoutSyncService, public CollectionSyncCore {
    Q_OBJECT
public:
    using Event = FirestoreChangeEvent<FirestoreLayout>;

    explicit LayoutSyncHandler(LayoutStorage storage = LayoutStorage(),
                               std::shared_ptr<DocumentDatabase> database = nullptr, QObject* parent = nullptr);
    ~LayoutSyncHandler() override;

    CollectionPath collectionPath(const std::string& showId) const override;
    std::string entityName() const override { return "layout"; }

    // LayoutSyncService: marks go into `pending`; save() runs onSaveRequested (the sync's save).
    void markUpsert(const std::string& layoutId) override;
    void markDelete(const std::string& layoutId) override;
    void save() override;
    std::function<void()> onSaveRequested;

    // Follows the show's layouts (replacing any earlier collection); each batch is applied,
    // then onSynced runs.
    void startListening(const std::string& showId);
    void stopListening() { listener_.stop(); }
    bool isListening() const { return listener_.isListening(); }

    // Merges one batch into the stored list; writes and publishes it when it changed.
    void applyRemoteChanges(const std::vector<Event>& events);

    // Merges the layout's document, "updatedAt" the server's time; failures go to onError as
    // "push layout". deleteDocument() reports "delete layout".
    void pushLayout(const StageLayout& layout, const std::string& showId, const std::optional<std::string>& userId,
                    std::function<void()> done = {});

    LayoutStorage& storage() { return storage_; }

    // The positions ({fixture id: position}) of the layout as this machine last had them from
    // the cloud or last uploaded them: what its local edits started from. None when unknown
    // (not seen since launch).
    std::optional<Json> basePositions(const std::string& layoutId) const;
    void setBasePositions(const std::string& layoutId, std::optional<Json> positions);
    // After an upload that merged other machines' positions in: the cloud's positions
    // (`merged`) become this machine's base, and the stored layout takes each of them, moved,
    // added or removed elsewhere, wherever its own position is still the one it uploaded
    // (`uploaded`); a position changed here since the upload was queued stays for the next
    // one. (Its own listener skipped the document while the upload waited.) Publishes on a
    // change.
    void adoptUploadedPositions(const std::string& layoutId, const Json& merged, const Json& uploaded);
    // The same for the fields of a change queued while that upload was on its way: taken from
    // the copy before the merge, they lack what it brought in, and a base of `merged` would
    // count that as removed here. None when the positions do not read.
    static std::optional<Json> fieldsAfterUpload(const Json& fields, const Json& merged, const Json& uploaded);

    // The positions of a layout document's fields ("fixturePositionsData"); none when absent
    // or unreadable.
    static std::optional<Json> positionsOf(const Json& fields);
    // The fields to upload: `local`'s, with the positions merged over the cloud's `remote`
    // document, so that one machine's upload keeps the positions it did not change. A position
    // this machine changed, added or removed since `base` wins; every other one stays as the
    // cloud has it. Without a base, the cloud's positions of fixtures this machine does not
    // place stay, and this machine's own win.
    static Json mergedForUpload(const Json& local, const std::optional<Json>& remote, const std::optional<Json>& base);

private:
    LayoutStorage storage_;
    std::map<std::string, Json> basePositions_;
    FirestoreCollectionListener<FirestoreLayout> listener_;
};

}  // namespace velumbra
