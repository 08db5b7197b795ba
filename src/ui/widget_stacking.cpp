/*
 * Restacks sibling widgets only when their order is wrong, and keeps dialogs open after the
 * popover that opened them closes. For the second, an event filter on the popover notes its open
 * sheets at the close, moves them to the window below on a later turn, and deletes the popover
 * once they are all hidden or gone.
 */
#include "ui/widget_stacking.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace velumbra {

void raiseInOrder(std::initializer_list<QWidget*> widgets) {
    std::vector<QWidget*> wanted;
    for (QWidget* w : widgets)
        if (w)
            wanted.push_back(w);
    if (wanted.empty())
        return;
    // The first widget's parent stands for all of them, so the widgets must be siblings.
    QWidget* parent = wanted.front()->parentWidget();
    bool inPlace = parent != nullptr;
    if (inPlace) {
        // Only widgets stack; other children (timers, animations) do not count.
        std::vector<QWidget*> stack;
        for (QObject* child : parent->children())
            if (child->isWidgetType())
                stack.push_back(static_cast<QWidget*>(child));
        // Qt keeps children in stacking order, topmost last, so the tail must equal the wanted
        // list: over children a, b, c the request b, c does nothing, while c, b raises both. The
        // size test keeps the iterator within the vector.
        inPlace = stack.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), stack.end() - long(wanted.size()));
    }
    if (inPlace)
        return;
    for (QWidget* w : wanted)
        w->raise();
}


namespace {

class SheetKeeper : public QObject {
public:
    explicit SheetKeeper(QWidget* popover) : QObject(popover), popover_(popover) { popover->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A sheet's hide may mean the last one is done. The check waits a turn, and moving_
        // screens out the hides that reparenting causes.
        if (watched == popover_ && event->type() == QEvent::Close)
            keepOpenSheets();
        else if (event->type() == QEvent::Hide && !moving_ && watched != popover_)
            QTimer::singleShot(0, this, [this] { releaseWhenDone(); });
        return false;
    }

private:
    void keepOpenSheets() {
        std::vector<QDialog*> open;
        // Sheets already tracked are skipped, so a second close does not connect them twice.
        for (QDialog* sheet : popover_->findChildren<QDialog*>())
            if (!sheet->isHidden() && std::find(sheets_.begin(), sheets_.end(), sheet) == sheets_.end())
                open.push_back(sheet);
        if (open.empty())
            return;
        // Not deleted now (the close goes on to hide it): the sheets still answer to its page.
        if (popover_->testAttribute(Qt::WA_DeleteOnClose)) {
            popover_->setAttribute(Qt::WA_DeleteOnClose, false);
            // Without this flag releaseWhenDone leaves the popover alone, as for one that was not
            // set to delete itself.
            deleteWhenDone_ = true;
        }
        QWidget* owner = sheetOwner(popover_);
        for (QDialog* sheet : open) {
            sheets_.emplace_back(sheet);
            sheet->installEventFilter(this);
            connect(sheet, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { releaseWhenDone(); }); });
            // On a later turn: the close may come while the sheet is still being shown.
            QTimer::singleShot(0, sheet, [this, sheet, owner] {
                if (!owner || owner == popover_ || sheet->parentWidget() == owner)
                    return;
                // A new parent hides the sheet, so it must be shown again, and moving_ spans both
                // steps lest that hide pass for the sheet closing.
                const Qt::WindowModality modality = sheet->windowModality();
                moving_ = true;
                sheet->setParent(owner, sheet->windowFlags());
                sheet->setWindowModality(modality);
                sheet->show();
                moving_ = false;
                sheet->raise();
                sheet->activateWindow();
            });
        }
    }

    void releaseWhenDone() {
        if (!deleteWhenDone_ || moving_ || popover_->isVisible())
            return;
        // One sheet still open keeps the popover; a deleted one reads as null and no longer
        // counts.
        for (const QPointer<QDialog>& sheet : sheets_)
            if (sheet && !sheet->isHidden())
                return;
        // A closed sheet kept for later goes with the page it answers to.
        for (const QPointer<QDialog>& sheet : sheets_)
            if (sheet)
                sheet->deleteLater();
        popover_->deleteLater();
    }

    QWidget* popover_;
    std::vector<QPointer<QDialog>> sheets_;
    bool moving_ = false;
    bool deleteWhenDone_ = false;
};

}  // namespace

void letSheetsOutlivePopover(QWidget* popover) {
    if (popover)
        new SheetKeeper(popover);
}

// Climbs through nested popovers to the first window that is none. A popover without a parent is
// returned itself, and null gives null.
QWidget* sheetOwner(QWidget* from) {
    QWidget* owner = from ? from->window() : nullptr;
    while (owner && owner->windowType() == Qt::Popup && owner->parentWidget())
        owner = owner->parentWidget()->window();
    return owner;
}

}  // namespace velumbra
