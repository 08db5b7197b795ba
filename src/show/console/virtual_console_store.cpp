/*
 * Keeps one show's console layout in step with its document in the database. A local edit goes
 * through persist, which changes layout_ at once and either starts a write or leaves the edit in
 * batch_ for a scheduled one; startWrite sends the whole layout and finishWrite settles the
 * result. Incoming snapshots go through applySnapshot, which parks them in skipped_ while writes
 * are pending. The core's generation tells completions of this show's writes from those of a show
 * left earlier.
 */
#include "show/console/virtual_console_store.h"

#include "cloud/model/firestore_path.h"
#include "platform/log.h"

#include <QPointer>

#include <fmt/format.h>

#include <algorithm>

namespace velumbra {

namespace {

const Logger& virtualConsoleStoreLog() {
    static const Logger log("com.velumbra", "VirtualConsoleStore");
    return log;
}

}  // namespace

// The hooks give the core the document to follow and the steps to write, start over and take a
// snapshot, so startWrite is called by the core as well as by persist.
VirtualConsoleStore::VirtualConsoleStore(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      core_(this, std::move(dependencies),
            PerShowStoreCore::Hooks::of(this, &VirtualConsoleStore::consoleDocument, &VirtualConsoleStore::startWrite,
                                        &VirtualConsoleStore::resetForShow, &VirtualConsoleStore::applySnapshot)) {}

// Closing belongs in the body: core_ is the first member and so is destroyed last, when layout_
// and batch_, which the final write needs, are already gone.
VirtualConsoleStore::~VirtualConsoleStore() {
    // The last layout of a burst of edits is always written.
    core_.close();
}

void VirtualConsoleStore::setEditMode(bool value) {
    if (isEditMode_ == value)
        return;
    isEditMode_ = value;
    emit isEditModeChanged();
}

void VirtualConsoleStore::setSelectedWidgetId(std::optional<QUuid> id) {
    if (selectedWidgetId_ == id)
        return;
    selectedWidgetId_ = id;
    emit selectedWidgetIdChanged();
}

void VirtualConsoleStore::setDraggingWidgetType(std::optional<VCWidgetType> type) {
    if (draggingWidgetType_ == type)
        return;
    draggingWidgetType_ = type;
    emit draggingWidgetTypeChanged();
}

DocumentPath VirtualConsoleStore::consoleDocument(const std::string& showId) {
    return FirestorePath::showDocument(showId, "virtualConsole", "layout");
}

void VirtualConsoleStore::bind(CurrentShowSource* source) {
    // A re-published show keeps its console, its listener and any pending write.
    core_.follow(source);
}

void VirtualConsoleStore::attach(const std::optional<std::string>& showId) {
    core_.attach(showId);
}

// Edit mode is left as it is, and so is lastError_: a read failure's text stands until a delivery
// clears it. With lastWriteStart_ empty, the new show's first edit is written without a wait.
void VirtualConsoleStore::resetForShow() {
    setLoaded(false);
    loadError_.reset();
    inFlight_ = 0;  // earlier writes still report, but no longer shape this show's console
    skipped_.reset();
    lastWriteStart_.reset();
    setLayout(VirtualConsoleLayout::makeDefault());
    setSelectedWidgetId(std::nullopt);
    setDraggingWidgetType(std::nullopt);
}

void VirtualConsoleStore::applySnapshot(const DocumentSnapshot* snapshot, const DocumentDatabaseError* error) {
    // The layout and loaded_ stay as they were, so a listener error after the first read does not
    // block editing.
    if (error) {
        loadError_ = "Failed to load Virtual Console: " + error->message;
        readError_ = loadError_;
        setLastError(*loadError_);
        return;
    }
    // Delivered: a load failure no longer stands (a decode failure goes once one decodes).
    if (readError_ && readError_->starts_with("Failed to load "))
        clearReadError();
    if (writesPending()) {
        // Our own echo, or a change our pending write will replace: the newest one is applied
        // once the writes have finished.
        if (snapshot)
            skipped_ = *snapshot;
        return;
    }
    // A missing document is a valid answer: the show has no console yet, so it starts from the
    // default and may be edited.
    if (!snapshot || !snapshot->exists) {
        clearReadError();
        setLayout(VirtualConsoleLayout::makeDefault());
        setLoaded(true);
        return;
    }
    VirtualConsoleDocument document;
    try {
        document = snapshot->data.get<VirtualConsoleDocument>();
    } catch (const std::exception& e) {
        const std::string message = std::string("Failed to decode Virtual Console: ") + e.what();
        // A console that cannot be read is not written over before a readable one arrives.
        if (!loaded_)
            loadError_ = message;
        readError_ = message;
        setLastError(message);
        return;
    }
    clearReadError();
    setLayout(std::move(document.layout));
    // Looks the selection up in the new layout, so this must follow setLayout.
    if (selectedWidgetId_ && !layout_.widget(*selectedWidgetId_))
        setSelectedWidgetId(std::nullopt);
    // Comes last, so that receivers of loadedChanged already see the new layout.
    setLoaded(true);
}

void VirtualConsoleStore::setLoaded(bool loaded) {
    if (loaded_ == loaded)
        return;
    loaded_ = loaded;
    // An edit refused while the console was loading is no failure once it is read.
    if (loaded && lastError_ == loadingMessage) {
        lastError_.reset();
        emit lastErrorChanged();
    }
    emit loadedChanged();
}

// Sets lastError_ before it returns true, and callers hand that text to done. A failed load is
// reported with its own text in place of the loading message.
bool VirtualConsoleStore::refuseEdit() {
    if (!currentShowId()) {
        setLastError(noShowMessage);
        return true;
    }
    if (!loaded_) {
        setLastError(loadError_ ? *loadError_ : std::string(loadingMessage));
        return true;
    }
    return false;
}

void VirtualConsoleStore::upsertWidget(VCWidget widget, Done done) {
    if (refuseEdit()) {
        if (done)
            done(lastError_);
        return;
    }
    std::vector<VCWidget> widgets = layout_.widgets;
    auto it = std::find_if(widgets.begin(), widgets.end(), [&](const VCWidget& w) { return w.id == widget.id; });
    if (it != widgets.end())
        *it = std::move(widget);
    else
        widgets.push_back(std::move(widget));
    persist(layout_.pages, std::move(widgets), std::move(done));
}

void VirtualConsoleStore::removeWidget(const QUuid& id, Done done) {
    if (currentShowId() && !loaded_) {
        refuseEdit();
        if (done)
            done(lastError_);
        return;
    }
    std::vector<VCWidget> widgets = layout_.widgets;
    const bool found = std::erase_if(widgets, [&](const VCWidget& w) { return w.id == id; }) > 0;
    if (selectedWidgetId_ == id)
        setSelectedWidgetId(std::nullopt);
    // Runs before persist, so layout() still holds the widget during the callback. An unknown id
    // triggers no callback, but the layout is still written.
    if (found && onWidgetRemoved_)
        onWidgetRemoved_(id);
    persist(layout_.pages, std::move(widgets), std::move(done));
}

void VirtualConsoleStore::moveWidget(const QUuid& id, std::int64_t x, std::int64_t y, Done done) {
    std::vector<VCWidget> widgets = layout_.widgets;
    auto it = std::find_if(widgets.begin(), widgets.end(), [&](const VCWidget& w) { return w.id == id; });
    // Checked before refuseEdit: an unknown id counts as done, with no error and no write, even
    // while no console is loaded.
    if (it == widgets.end()) {
        if (done)
            done(std::nullopt);
        return;
    }
    if (refuseEdit()) {
        if (done)
            done(lastError_);
        return;
    }
    // Negative coordinates become 0; no upper limit is applied here.
    it->x = std::max<std::int64_t>(0, x);
    it->y = std::max<std::int64_t>(0, y);
    persist(layout_.pages, std::move(widgets), std::move(done));
}

void VirtualConsoleStore::persist(std::vector<VCPage> pages, std::vector<VCWidget> widgets, Done done) {
    if (refuseEdit()) {
        if (done)
            done(lastError_);
        return;
    }
    // Taken before setLayout, so base is the layout without the batch's edits. Later edits of the
    // batch keep this base, and a failed write undoes them together.
    if (!batch_)
        batch_ = Batch{layout_, {}};
    if (done)
        batch_->done.push_back(std::move(done));
    setLayout(VirtualConsoleLayout{std::move(pages), std::move(widgets)});

    if (core_.isFlushScheduled())
        return;  // the scheduled write carries this edit
    const double now = core_.scheduler().clock().now();
    // With the last start at 10.0, an edit at 10.1 is scheduled for 10.25 and one at 10.3 is
    // written at once.
    if (!lastWriteStart_ || now - *lastWriteStart_ >= minWriteInterval) {
        startWrite();
        return;
    }
    core_.scheduleFlushAt(*lastWriteStart_ + minWriteInterval);
}

void VirtualConsoleStore::startWrite() {
    if (!batch_ || !currentShowId())
        return;
    Batch batch = std::move(*batch_);
    // Moving the content out leaves the optional set. Without the reset, writesPending would stay
    // true and later edits would join a batch already sent.
    batch_.reset();
    lastWriteStart_ = core_.scheduler().clock().now();
    const VirtualConsoleLayout written = layout_;
    const std::uint64_t generation = core_.generation();
    // Matched by one decrement in finishWrite, so both ways out below have to end in complete.
    ++inFlight_;

    const VirtualConsoleDocument document{written, Timestamp::fromSecondsSinceReferenceDate(core_.wallClockNow()),
                                          core_.currentUserId()};
    QPointer<VirtualConsoleStore> self(this);
    // May run after the store is gone, hence the QPointer: the done callbacks run either way.
    // finishWrite comes first, so lastError() is set by the time they run.
    auto complete = [self, generation, base = std::move(batch.base), written,
                     done = std::move(batch.done)](const std::optional<std::string>& failure) {
        if (self)
            self->finishWrite(generation, base, written, failure);
        const auto error = failure ? std::optional(saveFailedMessage(*failure)) : std::nullopt;
        for (const auto& d : done)
            d(error);
    };

    Json data;
    try {
        data = document;
        requireFinite(data);
    } catch (const std::exception& e) {
        // Reported on a later turn, as a failed write would be.
        const std::string message = e.what();
        QMetaObject::invokeMethod(this, [complete, message] { complete(message); }, Qt::QueuedConnection);
        return;
    }
    core_.database().setData(consoleDocument(*currentShowId()), std::move(data),
                             [complete](const std::optional<DocumentDatabaseError>& error) {
                                 complete(error ? std::optional(error->message) : std::nullopt);
                             });
}

// A completion from a show left earlier still reports its failure, but leaves the counter and the
// layout alone. The rollback compares with written: if the write sent B over A and an edit has
// since made C, C stays.
void VirtualConsoleStore::finishWrite(std::uint64_t generation, const VirtualConsoleLayout& base,
                                      const VirtualConsoleLayout& written, const std::optional<std::string>& failure) {
    const bool current = generation == core_.generation();
    if (current)
        inFlight_ = std::max(0, inFlight_ - 1);
    if (failure) {
        // Put back what the write replaced, unless a newer edit changed the layout since.
        if (current && layout_ == written)
            setLayout(base);
        setLastError(saveFailedMessage(*failure));
        virtualConsoleStoreLog().error(fmt::format("Save failed: {}", *failure));
    }
    if (current)
        applySkippedSnapshotIfIdle();
}

void VirtualConsoleStore::applySkippedSnapshotIfIdle() {
    if (writesPending() || !skipped_)
        return;
    DocumentSnapshot snapshot = std::move(*skipped_);
    // The moved-from snapshot must go, or the next finished write would apply it.
    skipped_.reset();
    applySnapshot(&snapshot, nullptr);
}

void VirtualConsoleStore::setLayout(VirtualConsoleLayout layout) {
    if (layout_ == layout)
        return;
    layout_ = std::move(layout);
    emit layoutChanged();
}

// A read failure's text goes once the document reads again (a save's failure stays).
void VirtualConsoleStore::clearReadError() {
    loadError_.reset();
    // Compared with lastError_ because a save failure may have replaced the text since, and that
    // one must stay.
    if (const auto text = std::exchange(readError_, std::nullopt); text && lastError_ == text) {
        lastError_.reset();
        emit lastErrorChanged();
    }
}

void VirtualConsoleStore::setLastError(std::string text) {
    if (lastError_ == text)
        return;
    lastError_ = std::move(text);
    emit lastErrorChanged();
}

}  // namespace velumbra
