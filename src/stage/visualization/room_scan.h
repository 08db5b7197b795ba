#pragma once
// A 3D capture of the venue, kept as a file in blob storage and described by a small record in
// the show's "roomScans" collection; and the staging area for a scan file handed in from
// outside the application.

#include "platform/json_coding.h"
#include "platform/log.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace velumbra {

struct RoomDimensions {
    float width = 0;
    float height = 0;
    float depth = 0;

    bool operator==(const RoomDimensions&) const = default;
};

struct RoomScan {
    std::string id;  // also the id of its cloud document
    std::string name;
    std::string storageURL;
    std::string storagePath;
    double scanDate = 0;  // seconds since 2001; lists run newest first
    RoomDimensions dimensions;
    std::int64_t fileSizeBytes = 0;
    std::optional<std::string> createdBy;

    bool operator==(const RoomScan&) const = default;
};

void to_json(Json& j, const RoomDimensions& dimensions);
void from_json(const Json& j, RoomDimensions& dimensions);
// Every key but "createdBy" is required; "createdBy" is left out when absent.
void to_json(Json& j, const RoomScan& scan);
void from_json(const Json& j, RoomScan& scan);

// Holds the copy of the last incoming scan file that nobody has taken yet. One per process.
class PendingScanImport : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString fileURL READ fileURL NOTIFY fileURLChanged)
public:
    static PendingScanImport& shared();

    // Empty when nothing is staged.
    QString fileURL() const { return fileURL_; }

    // Copies the file into the temporary folder and holds the copy, deleting an earlier one.
    // A failure is logged and leaves the earlier state as it was.
    void set(const QString& incomingPath);
    // The staged copy, now the caller's; nothing is staged afterwards.
    QString take();
    // Deletes the staged copy, if any.
    void clear();

    // A copy of the file in the temporary folder named by a new UUID and the file's
    // extension ("usdz" when it has none). Throws std::runtime_error.
    static QString stageLocalCopy(const QString& incomingPath);

Q_SIGNALS:
    void fileURLChanged();

private:
    PendingScanImport() = default;
    void publish(QString fileURL);

    QString fileURL_;
    Logger log_{"com.velumbra.remote", "PendingScanImport"};
};

}  // namespace velumbra
