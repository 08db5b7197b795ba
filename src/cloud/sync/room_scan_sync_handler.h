#pragma once
// The current show's room scans ("shows/<id>/roomScans"): every snapshot of the collection is
// published whole on `scansChanged`, newest "scanDate" first; scans are written as whole
// documents and deleted one at a time. The scan files themselves are not touched here. Main
// thread only.

#include "cloud/model/projection_records.h"
#include "platform/document_database.h"
#include "platform/log.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class RoomScanSyncHandler : public QObject {
    Q_OBJECT
public:
    using ErrorCallback = std::function<void(const std::string& operation, const DocumentDatabaseError& error)>;

    // `database` none: the process-wide one, looked up on first use.
    explicit RoomScanSyncHandler(std::shared_ptr<DocumentDatabase> database = nullptr, QObject* parent = nullptr);
    ~RoomScanSyncHandler() override;

    ErrorCallback onError;
    // The listener delivered (it is live).
    std::function<void()> onLive;

    // Replaces any earlier listener by one on the show's scans. A listener error goes to
    // onError as "room scan listener".
    void startListening(const std::string& showId);
    void stopListening();
    bool isListening() const { return registration_.isActive(); }

    // Writes the scan as its whole document; failures go to onError as "push room scan".
    void pushRoomScan(const RoomScan& scan, const std::string& showId, std::function<void()> done = {});
    // The same write for a caller that wants the failure itself: `done` gets it (or none), and
    // onError is not called.
    void uploadRoomScan(const RoomScan& scan, const std::string& showId,
                        std::function<void(const std::optional<DocumentDatabaseError>&)> done);
    // Deletes the scan's document; failures go to onError as "delete room scan".
    void deleteRoomScan(const std::string& id, const std::string& showId, std::function<void()> done = {});

    DocumentDatabase& database();

Q_SIGNALS:
    void scansChanged(const std::vector<velumbra::RoomScan>& scans);

private:
    void applySnapshot(const QuerySnapshot* snapshot, const DocumentDatabaseError* error);
    void write(const RoomScan& scan, const std::string& showId,
               std::function<void(const std::optional<DocumentDatabaseError>&)> done);

    Logger log_{"com.velumbra", "RoomScanSyncHandler"};
    std::shared_ptr<DocumentDatabase> database_;
    ListenerRegistration registration_;
};

}  // namespace velumbra
