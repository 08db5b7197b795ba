/*
 * Implements a floating panel that is dragged by its title bar, and on top of it the stage preview
 * with its camera and size controls. The panel's position is the host's resting place plus an
 * offset stored in the user defaults plus the drag in progress; relayout() adds these up and is
 * run after any of them, or the size, changes. The preview keeps its size choice in the defaults
 * too and reads it back when needed, while the camera preset lives only in the object. Hover
 * changes travel by signal from the panel to the preview, which then shows or hides its buttons.
 */
#include "show/console/ui/vc_stage_preview.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "platform/user_defaults.h"
#include "show/console/ui/console_view_context.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace velumbra {

// MARK: - Movable panel

MovableStagePanel::MovableStagePanel(double cornerRadius, QString offsetXKey, QString offsetYKey,
                                     UserDefaults& defaults, QWidget* parent)
    : QWidget(parent),
      cornerRadius_(cornerRadius),
      offsetXKey_(std::move(offsetXKey)),
      offsetYKey_(std::move(offsetYKey)),
      defaults_(defaults) {
    content_ = new QWidget(this);
    titleBar_ = new QWidget(this);
    titleBar_->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(titleBar_);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    handle_ = new QWidget(titleBar_);
    handle_->setToolTip(tr("Drag to move the preview"));
    handle_->setCursor(Qt::OpenHandCursor);
    // The handle's mouse events are handled in eventFilter(), so no subclass is needed. The labels
    // inside ignore the mouse, which lets presses on them travel up to the handle as well.
    handle_->installEventFilter(this);
    auto* handleRow = new QHBoxLayout(handle_);
    handleRow->setContentsMargins(0, 0, 0, 0);
    handleRow->setSpacing(5);
    auto* grip = new QLabel(handle_);
    grip->setPixmap(Icons::pixmap(QStringLiteral("line.3.horizontal"), 9, themeColor(ColorToken::textSecondary),
                                  devicePixelRatioF()));
    handleRow->addWidget(grip);
    auto* title = new QLabel(tr("Stage"), handle_);
    title->setFont(themeFont(FontToken::caption));
    title->setStyleSheet(QStringLiteral("color: %1").arg(themeColor(ColorToken::textSecondary).name()));
    handleRow->addWidget(title);
    handleRow->addStretch(1);
    // The stretch gives the handle all the width the controls leave free, so a press on a button
    // does not start a drag.
    row->addWidget(handle_, 1);
    controls_ = new QHBoxLayout;
    controls_->setSpacing(8);
    row->addLayout(controls_);
    titleBar_->setFixedHeight(int(titleBarHeight));
    applyTitleMaterial();
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { applyTitleMaterial(); });
}

// Read from the defaults on each call, with 0 when nothing is stored. No copy is kept, so a value
// written at the end of a drag counts at the next relayout.
double MovableStagePanel::committedX() const {
    return defaults_.doubleValue(offsetXKey_).value_or(0.0);
}

double MovableStagePanel::committedY() const {
    return defaults_.doubleValue(offsetYKey_).value_or(0.0);
}

// The size has to be set first, because relayout() uses the panel's width for its limits.
void MovableStagePanel::setContentSize(QSize size) {
    resize(size);
    relayout();
}

// The content fills the whole panel and the title bar lies over its top edge, so the bar is raised
// to stay above the content.
void MovableStagePanel::resizeEvent(QResizeEvent*) {
    content_->setGeometry(rect());
    titleBar_->setGeometry(0, 0, width(), int(titleBarHeight));
    titleBar_->raise();
}

void MovableStagePanel::placeAt(QPointF resting, QSizeF area) {
    resting_ = resting;
    area_ = area;
    relayout();
}

// Until the host calls placeAt(), the area is an invalid size and the position is not limited.
void MovableStagePanel::relayout() {
    double x = resting_.x() + committedX() + dragTranslation_.width();
    double y = resting_.y() + committedY() + dragTranslation_.height();
    // The stored offsets stay as they are; only the layout keeps the title bar reachable, so a
    // panel dragged away can always be brought back.
    if (area_.width() > 0 && area_.height() > 0) {
        const double visible = std::min(minimumVisibleTitle, double(width()));
        // For a panel 280 wide in an area 1000 wide, x may run from 48 - 280 = -232 to 1000 - 48 =
        // 952, which leaves 48 points of the title bar inside on either side. The inner max keeps
        // the upper limit from falling below the lower one in a very small area, which std::clamp
        // does not allow.
        x = std::clamp(x, visible - width(), std::max(visible - width(), area_.width() - visible));
        y = std::clamp(y, 0.0, std::max(0.0, area_.height() - titleBarHeight));
    }
    move(int(std::lround(x)), int(std::lround(y)));
}

void MovableStagePanel::enterEvent(QEnterEvent*) {
    if (isHovering_)
        return;
    // Set before the signal, because the preview's slot reads isHovering() and not the signal's
    // argument.
    isHovering_ = true;
    emit hoveringChanged(true);
}

void MovableStagePanel::leaveEvent(QEvent*) {
    if (!isHovering_)
        return;
    isHovering_ = false;
    emit hoveringChanged(false);
}

// Runs a drag in three steps: the press notes the global position, moves update the temporary
// translation, and the release adds it to the stored offsets. Returning true keeps the handle from
// processing the event further.
bool MovableStagePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != handle_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        dragging_ = true;
        // Global coordinates are needed because the handle moves with the panel; local ones would
        // shift under the pointer during the drag.
        pressGlobal_ = mouse->globalPosition();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!dragging_)
            return false;
        const QPointF t = mouse->globalPosition() - pressGlobal_;
        // Movement under 1 point does not start a drag. Once the panel has moved, small distances
        // are followed too, so it can be brought back close to its start.
        if (dragTranslation_.isNull() && std::hypot(t.x(), t.y()) < 1)
            return true;
        dragTranslation_ = QSizeF(t.x(), t.y());
        relayout();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!dragging_ || mouse->button() != Qt::LeftButton)
            return false;
        dragging_ = false;
        const QPointF t = mouse->globalPosition() - pressGlobal_;
        if (std::hypot(t.x(), t.y()) >= 1) {
            // The offset is stored before the translation is cleared, so the panel does not jump:
            // with 30 stored and a drag of 12, it sits at 30 + 12 before and at 42 + 0 after. The
            // sum is stored without the limits of relayout().
            defaults_.setValue(offsetXKey_, committedX() + t.x());
            defaults_.setValue(offsetYKey_, committedY() + t.y());
        }
        dragTranslation_ = QSizeF(0, 0);
        relayout();
        // Sent at the end of every left-button press on the handle, even when it was too short to
        // change the offsets.
        emit moved();
        return true;
    }
    default:
        return false;
    }
}

void MovableStagePanel::applyTitleMaterial() {
    // The title bar's translucent material, rounded at the top only.
    QColor material = themeColor(ColorToken::surface);
    material.setAlphaF(0.72f);
    // HexArgb keeps the alpha in the colour name; the default format would drop it and make the
    // bar opaque. The second arg() fills both places marked %2.
    titleBar_->setStyleSheet(QStringLiteral("background: %1; border-top-left-radius: %2px; border-top-right-radius: %2px;")
                                 .arg(material.name(QColor::HexArgb))
                                 .arg(cornerRadius_));
}

// MARK: - Stage preview

namespace {

// The frame of the 3D view: rounded, outlined; the view (or nothing) inside.
class PreviewFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-point inset centres the 1-point outline on whole pixels, so it is neither
        // blurred nor cut off at the edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, themeColor(ColorToken::surfaceSecondary));
        painter.setPen(QPen(themeColor(ColorToken::borderSubtle), 1));
        painter.drawPath(path);
    }
};

QToolButton* controlButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIconSize(QSize(11, 11));
    button->setCursor(Qt::PointingHandCursor);
    // The title bar's style sheet has no selector and so applies to its children as well. The
    // button sets its own background, or it would paint the translucent material a second time.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

}  // namespace

VCStagePreview::VCStagePreview(ConsoleViewContext& context, UserDefaults& defaults, QWidget* parent)
    : MovableStagePanel(8, QString::fromLatin1(offsetXKey), QString::fromLatin1(offsetYKey), defaults, parent),
      context_(context),
      defaults_(defaults) {
    auto* frame = new PreviewFrame(contentHolder());
    auto* layout = new QHBoxLayout(contentHolder());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    auto* inner = new QHBoxLayout(frame);
    // A margin of 1 keeps the 3D view from covering the frame's outline.
    inner->setContentsMargins(1, 1, 1, 1);
    // The context may return null; the frame then stays empty and the panel works as usual. The
    // member is a QPointer, so it also turns null if the view is destroyed elsewhere.
    stageView_ = context_.makeStagePreviewView(frame);
    if (stageView_) {
        inner->addWidget(stageView_);
        context_.setStagePreviewCamera(stageView_, cameraPreset());
    }

    cameraButton_ = controlButton(this);
    connect(cameraButton_, &QToolButton::clicked, this, &VCStagePreview::cycleCamera);
    sizeButton_ = controlButton(this);
    connect(sizeButton_, &QToolButton::clicked, this, &VCStagePreview::toggleExpanded);
    // Adding the buttons to the row makes the title bar their parent, in place of the panel they
    // were created with.
    controlsRow()->addWidget(cameraButton_);
    controlsRow()->addWidget(sizeButton_);
    connect(this, &MovableStagePanel::hoveringChanged, this, &VCStagePreview::refreshControls);
    // The host has not placed the panel yet, so this sets the size and a provisional position;
    // placeAt() gives the real one.
    setContentSize(previewSize());
    refreshControls();
}

bool VCStagePreview::isExpanded() const {
    return defaults_.boolValue(QString::fromLatin1(expandedKey), false);
}

QSize VCStagePreview::previewSize() const {
    return isExpanded() ? QSize(440, 280) : QSize(280, 180);
}

// The preset advances even without a 3D view, and the tooltip follows it. It is not stored, so a
// new preview starts again with the audience preset.
void VCStagePreview::cycleCamera() {
    cameraPreset_ = CameraPresets::next(cameraPreset_);
    if (stageView_)
        context_.setStagePreviewCamera(stageView_, cameraPreset());
    refreshControls();
}

void VCStagePreview::toggleExpanded() {
    // Written first, because previewSize() and refreshControls() both read the stored value. The
    // new width also changes the limits: at 440 the panel may go as far left as 48 - 440 = -392.
    // The signal comes last, when the size and position are already up to date.
    defaults_.setValue(QString::fromLatin1(expandedKey), !isExpanded());
    setContentSize(previewSize());
    refreshControls();
    emit sizeChanged();
}

// Rebuilds icons, tooltips and visibility from the current state, so it can be called after any
// change and in any order. It needs both buttons to exist, which is why the constructor calls it
// at the end.
void VCStagePreview::refreshControls() {
    const QColor color = themeColor(ColorToken::textPrimary);
    cameraButton_->setIcon(QIcon(Icons::pixmap(QStringLiteral("arrow.triangle.2.circlepath.camera"), 11, color,
                                               devicePixelRatioF())));
    cameraButton_->setToolTip(tr("Cycle camera angle (") + QString::fromUtf8(CameraPresets::rawValue(cameraPreset_)) + tr(")"));
    const bool expanded = isExpanded();
    sizeButton_->setIcon(QIcon(Icons::pixmap(expanded ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                                      : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                             11, color, devicePixelRatioF())));
    sizeButton_->setToolTip(expanded ? tr("Shrink preview") : tr("Enlarge preview"));
    // A hidden button takes no room in the row, so the drag handle fills the whole bar until the
    // pointer enters the panel.
    cameraButton_->setVisible(isHovering());
    sizeButton_->setVisible(isHovering());
}

}  // namespace velumbra
