/*
 * Draws a drawer region with a divider at its right edge and lets the user drag that edge to
 * change the width. A transparent child strip turns mouse movement into a horizontal distance from
 * the press point and hands it to the region, which keeps a live width for the length of the drag
 * and emits widthChanged as it changes. Releasing passes the live width to the commit callback and
 * drops it, so the width comes from the committedWidth callback again. The region never resizes
 * itself: whoever lays it out reads regionWidth.
 */
#include "app/resizable_l1_region.h"

#include "app/drawer_layout.h"
#include "ui/theme.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace velumbra {

namespace {

// The clear strip over the divider that takes the drag; hovering it shows the resize cursor.
class DragHandle : public QWidget {
public:
    explicit DragHandle(ResizableL1Region* region) : QWidget(region), region_(region) {
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
    }
    // Override cursors form an application-wide stack, so a handle destroyed while hovered must
    // take its own entry off or the resize cursor would stay.
    ~DragHandle() override { popCursor(); }

protected:
    void enterEvent(QEnterEvent*) override {
        if (!cursorPushed_) {
            QGuiApplication::setOverrideCursor(Qt::SizeHorCursor);
            cursorPushed_ = true;
        }
    }
    void leaveEvent(QEvent*) override { popCursor(); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton)
            return;
        // Global coordinates, because the handle moves along with the edge it drags and local ones
        // would shift under the pointer.
        pressX_ = event->globalPosition().x();
        moved_ = false;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressX_)
            return;
        const double translation = event->globalPosition().x() - *pressX_;
        // A drag begins after one point of movement.
        if (!moved_ && std::abs(translation) < 1)
            return;
        // Stays set until release, so a drag to +40 and back to +0.5 still reports the 0.5.
        moved_ = true;
        region_->dragChanged(translation);
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        if (pressX_ && moved_)
            region_->dragEnded();
        pressX_.reset();
        moved_ = false;
    }

private:
    void popCursor() {
        if (cursorPushed_) {
            QGuiApplication::restoreOverrideCursor();
            cursorPushed_ = false;
        }
    }

    ResizableL1Region* region_;
    std::optional<double> pressX_;
    bool moved_ = false;
    bool cursorPushed_ = false;
};

}  // namespace

ResizableL1Region::ResizableL1Region(std::function<double()> committedWidth, std::function<void(double)> commit,
                                     QWidget* parent)
    : QWidget(parent), committedWidth_(std::move(committedWidth)), commit_(std::move(commit)) {
    handle_ = new DragHandle(this);
    handle_->setObjectName(QStringLiteral("drawerResizeHandle"));
}

// Takes ownership: the content replaced is deleted later, and null leaves the drawer empty.
void ResizableL1Region::setContent(QWidget* content) {
    if (content_ == content)
        return;
    if (content_)
        content_->deleteLater();
    content_ = content;
    if (content_) {
        content_->setParent(this);
        content_->show();
    }
    handle_->raise();
    // Lays out the new content at once, as the region's own size has not changed; the event
    // argument is unused, so null is fine.
    resizeEvent(nullptr);
}

void ResizableL1Region::setBounds(double minWidth, double maxWidth) {
    if (minWidth_ == minWidth && maxWidth_ == maxWidth)
        return;
    minWidth_ = minWidth;
    maxWidth_ = maxWidth;
}

double ResizableL1Region::effectiveWidth() const {
    return DrawerLayout::effectiveWidth(committedWidth_ ? committedWidth_() : DrawerLayout::l1DefaultWidth, liveWidth_,
                                        minWidth_, maxWidth_);
}

int ResizableL1Region::regionWidth() const {
    return int(std::lround(effectiveWidth())) + dividerWidth;
}

void ResizableL1Region::dragChanged(double translation) {
    // Held for the whole drag because translations count from the press: from 300, moves of +20
    // then +50 both start at 300, not at 320.
    if (!dragStartWidth_)
        dragStartWidth_ = effectiveWidth();
    const double width = DrawerLayout::dragWidth(*dragStartWidth_, translation, minWidth_, maxWidth_);
    if (liveWidth_ == width)
        return;
    liveWidth_ = width;
    Q_EMIT widthChanged();
}

void ResizableL1Region::dragEnded() {
    // Commits before clearing the live width, so listeners to widthChanged don't read the old
    // committed width.
    if (liveWidth_ && commit_)
        commit_(*liveWidth_);
    liveWidth_.reset();
    dragStartWidth_.reset();
    Q_EMIT widthChanged();
}

void ResizableL1Region::resizeEvent(QResizeEvent*) {
    const int contentWidth = std::max(0, width() - dividerWidth);
    if (content_)
        content_->setGeometry(0, 0, contentWidth, height());
    handle_->setGeometry(std::max(0, width() - handleWidth), 0, handleWidth, height());
}

void ResizableL1Region::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The panel background under a drawer with content; an empty drawer shows the window's.
    if (content_)
        painter.fillRect(QRect(0, 0, width() - dividerWidth, height()), themeColor(ColorToken::surface));
    painter.fillRect(QRect(width() - dividerWidth, 0, dividerWidth, height()), themeColor(ColorToken::divider));
}

}  // namespace velumbra
