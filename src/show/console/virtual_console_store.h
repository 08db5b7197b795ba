#pragma once
// The console of the current show, kept live against the show's console document
// (shows/{showId}/virtualConsole/layout): a snapshot listener brings in other devices' edits,
// and every local edit shows at once and is written as the whole document.
//
// - Writes are coalesced: at most one every minWriteInterval, the last layout always written,
//   a pending write flushed to its own show before the store leaves it.
// - Until the attached show's first snapshot (or its "no document") has arrived, edits change
//   nothing and report "Virtual Console is still loading": a console that has not been read
//   is never written over. That report goes once the console is read.
// - While this store's own writes are pending, snapshots (their echoes among them) do not
//   replace the local layout; the newest one is applied once the last write has finished.
// - A re-published show id changes nothing.
// - A failed write puts back the layout it replaced, but only when nothing changed it since.
// Main thread only.

#include "platform/store_write_done.h"
#include "show/console/virtual_console_layout.h"
#include "show/scenes/per_show_store_core.h"

#include <QObject>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class CurrentShowSource;

class VirtualConsoleStore : public QObject {
    Q_OBJECT

public:
    static constexpr double minWriteInterval = 0.25;
    static constexpr const char* noShowMessage = "No active show \u2014 Virtual Console won't sync";
    static constexpr const char* loadingMessage = "Virtual Console is still loading";
    static std::string saveFailedMessage(const std::string& failure) {
        return "Failed to save Virtual Console: " + failure;
    }

    using Dependencies = PerShowStoreDependencies;

    explicit VirtualConsoleStore(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~VirtualConsoleStore() override;

    const VirtualConsoleLayout& layout() const { return layout_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    bool isEditMode() const { return isEditMode_; }
    void setEditMode(bool value);
    const std::optional<QUuid>& selectedWidgetId() const { return selectedWidgetId_; }
    void setSelectedWidgetId(std::optional<QUuid> id);
    const std::optional<VCWidgetType>& draggingWidgetType() const { return draggingWidgetType_; }
    void setDraggingWidgetType(std::optional<VCWidgetType> type);
    // Called with the id of a widget that removeWidget removed.
    void setOnWidgetRemoved(std::function<void(const QUuid&)> callback) { onWidgetRemoved_ = std::move(callback); }

    const std::optional<std::string>& currentShowId() const { return core_.showId(); }
    // The show's document listener joins the lifecycle of the show's other listeners.
    void setListenerLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle) {
        core_.setListenerLifecycle(std::move(lifecycle), ListenerLifecycle::consoleListener);
    }
    // Whether the attached show's console has been read (loadedChanged when that changes).
    bool isLoaded() const { return loaded_; }
    // Edits would be refused as still loading: a show is attached whose console is not read.
    bool isLoading() const { return currentShowId() && !loaded_; }

    // Follows the source's current show (replacing any earlier source) and attaches to it now.
    void bind(CurrentShowSource* source);
    // Leaves the current show (flushing its pending write), resets, attaches to the given one.
    void attach(const std::optional<std::string>& showId);

    static DocumentPath consoleDocument(const std::string& showId);

    // `done` runs on the main thread once the write carrying the edit has finished (at once
    // when nothing is written), with the text the edit set in lastError() (none on success).
    using Done = StoreWriteDone;
    void upsertWidget(VCWidget widget, Done done = {});
    void removeWidget(const QUuid& id, Done done = {});
    void moveWidget(const QUuid& id, std::int64_t x, std::int64_t y, Done done = {});
    void persist(std::vector<VCPage> pages, std::vector<VCWidget> widgets, Done done = {});

signals:
    void layoutChanged();
    void lastErrorChanged();
    void isEditModeChanged();
    void selectedWidgetIdChanged();
    void draggingWidgetTypeChanged();
    void loadedChanged();

private:
    struct Batch {
        VirtualConsoleLayout base;  // the layout before the batch's first edit
        std::vector<Done> done;
    };

    void resetForShow();
    void applySnapshot(const DocumentSnapshot* snapshot, const DocumentDatabaseError* error);
    bool writesPending() const { return inFlight_ > 0 || batch_.has_value(); }
    void startWrite();
    void finishWrite(std::uint64_t generation, const VirtualConsoleLayout& base, const VirtualConsoleLayout& written,
                     const std::optional<std::string>& failure);
    void applySkippedSnapshotIfIdle();
    bool refuseEdit();
    void setLoaded(bool loaded);
    void setLayout(VirtualConsoleLayout layout);
    void setLastError(std::string text);
    void clearReadError();

    PerShowStoreCore core_;
    VirtualConsoleLayout layout_ = VirtualConsoleLayout::makeDefault();
    std::optional<std::string> lastError_;
    bool isEditMode_ = false;
    std::optional<QUuid> selectedWidgetId_;
    std::optional<VCWidgetType> draggingWidgetType_;
    std::function<void(const QUuid&)> onWidgetRemoved_;

    bool loaded_ = false;
    std::optional<std::string> loadError_;
    std::optional<std::string> readError_;  // the last read failure's text, while it stands

    std::optional<Batch> batch_;                 // edits not yet written
    std::optional<double> lastWriteStart_;       // on the scheduler's clock
    int inFlight_ = 0;                           // this show's writes awaiting completion
    std::optional<DocumentSnapshot> skipped_;    // newest snapshot held back while writes were pending
};

}  // namespace velumbra
