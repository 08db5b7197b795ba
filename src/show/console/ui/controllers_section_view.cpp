/*
 * Stacks a header with two switches and a preview toggle over a content area that holds the
 * console grid, the MIDI mappings view and the floating stage preview. The header's controls write
 * to the context, the console store or the user defaults, and refresh() reads these back to set
 * what is shown. refresh() ends in syncPreview(), which creates or deletes the preview, and that
 * ends in placePreview(), which lays out the content area by hand. Showing, hiding and resizing
 * enter the same chain further down.
 */
#include "show/console/ui/controllers_section_view.h"

#include "ui/icons.h"
#include "ui/segmented_control.h"
#include "ui/theme.h"
#include "platform/user_defaults.h"
#include "show/console/ui/console_view_context.h"
#include "show/console/ui/vc_grid_view.h"
#include "show/console/ui/vc_stage_preview.h"
#include "show/console/virtual_console_store.h"

#include <algorithm>
#include <utility>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace velumbra {

ControllersSectionView::ControllersSectionView(ConsoleViewContext& context, QWidget* parent)
    : ControllersSectionView(context, UserDefaults::standard(), parent) {}

// Builds the child widgets first, then connects the signals, and calls refresh() last because it
// uses the header controls, the grid and the MIDI holder without null checks. The widget is not
// visible yet, so no preview is made here; showEvent() does that.
ControllersSectionView::ControllersSectionView(ConsoleViewContext& context, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), context_(context), defaults_(defaults) {
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("controllersHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    icon_ = new QLabel(header);
    row->addWidget(icon_);
    auto* title = new QLabel(tr("Controllers"), header);
    title->setFont(themeFont(FontToken::headline));
    // Whole: the section's least width, which the window's stage keeps, includes the title.
    title->setMinimumWidth(title->sizeHint().width());
    row->addWidget(title, 1);
    modeSwitch_ = new SegmentedControl({tr("Console"), tr("MIDI")}, header);
    modeSwitch_->setFixedWidth(160);
    modeSwitch_->setToolTip(tr("Switch between the on-screen console and MIDI controller mapping"));
    // Index 1 is MIDI and other indexes count as the console. The switch is set again from the
    // context when controlModeChanged reaches refresh().
    connect(modeSwitch_, &SegmentedControl::segmentRequested, this, [this](int index) {
        context_.setControlMode(index == 1 ? ConsoleViewContext::ControlMode::midi
                                           : ConsoleViewContext::ControlMode::console);
    });
    row->addWidget(modeSwitch_);
    row->addSpacing(8);
    editSwitch_ = new SegmentedControl({tr("Operate"), tr("Edit")}, header);
    editSwitch_->setFixedWidth(170);
    connect(editSwitch_, &SegmentedControl::segmentRequested, this,
            [this](int index) {
                // Entering edit mode is refused while the console loads, but a request for index 0
                // goes through, so the way back to operating stays open.
                if (index == 1 && context_.consoleStore().isLoading())
                    return;
                context_.consoleStore().setEditMode(index == 1);
            });
    row->addWidget(editSwitch_);
    previewToggle_ = new QToolButton(header);
    previewToggle_->setAutoRaise(true);
    previewToggle_->setIconSize(QSize(13, 13));
    previewToggle_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // The button is not checkable: each click flips the stored setting, and refresh() shows the
    // result as icon colour and tooltip.
    connect(previewToggle_, &QToolButton::clicked, this, [this] { setShowStagePreview(!showStagePreview()); });
    row->addWidget(previewToggle_);
    column->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("controllersDivider"));
    divider->setFixedHeight(1);
    column->addWidget(divider);

    content_ = new QWidget(this);
    // The content area has no layout, so its children do not follow its size by themselves;
    // eventFilter() catches the resize and calls placePreview().
    content_->installEventFilter(this);
    grid_ = new VCGridView(context_.consoleStore(), context_, content_);
    midiHolder_ = new QWidget(content_);
    auto* midiRow = new QHBoxLayout(midiHolder_);
    midiRow->setContentsMargins(0, 0, 0, 0);
    midiRow->setSpacing(0);
    midiRow->addStretch(1);
    midiView_ = context_.makeMidiMappingsView(midiHolder_);
    if (midiView_) {
        midiView_->setMaximumWidth(midiMaximumWidth);
        // With stretches of 1, 100 and 1 the view takes nearly the whole width until it reaches
        // its maximum of 760, after which the two sides share the rest: a holder 1000 wide leaves
        // 120 on each side.
        midiRow->addWidget(midiView_, 100);
    }
    midiRow->addStretch(1);
    column->addWidget(content_, 1);

    connect(&context_, &ConsoleViewContext::controlModeChanged, this, &ControllersSectionView::refresh);
    connect(&context_.consoleStore(), &VirtualConsoleStore::isEditModeChanged, this, &ControllersSectionView::refresh);
    connect(&context_.consoleStore(), &VirtualConsoleStore::loadedChanged, this, &ControllersSectionView::refresh);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, &ControllersSectionView::refresh);
    refresh();
}

bool ControllersSectionView::showStagePreview() const {
    return defaults_.boolValue(QString::fromLatin1(showStagePreviewKey), true);
}

void ControllersSectionView::setShowStagePreview(bool show) {
    defaults_.setValue(QString::fromLatin1(showStagePreviewKey), show);
    refresh();
}

QString ControllersSectionView::headerSymbol() const {
    return context_.controlMode() == ConsoleViewContext::ControlMode::midi ? QStringLiteral("pianokeys")
                                                                          : QStringLiteral("square.grid.3x3");
}

QSize ControllersSectionView::minimumSizeHint() const {
    QSize least = QWidget::minimumSizeHint();
    // The mappings view lies in the content area by geometry, outside the column's layout.
    if (context_.controlMode() == ConsoleViewContext::ControlMode::midi && midiView_)
        least.setWidth(std::max(least.width(), midiView_->minimumSizeHint().width()));
    return least;
}

void ControllersSectionView::refresh() {
    const bool midi = context_.controlMode() == ConsoleViewContext::ControlMode::midi;
    // minimumSizeHint() depends on the control mode, so the parent layout must be told to ask for
    // it again.
    updateGeometry();
    const bool edit = context_.consoleStore().isEditMode();
    setStyleSheet(QStringLiteral("ControllersSectionView { background: %1; } #controllersHeader { background: %2; } "
                                 "#controllersDivider { background: %3; }")
                      .arg(themeColor(ColorToken::background).name(), themeColor(ColorToken::surface).name(),
                           themeColor(ColorToken::border).name(QColor::HexArgb)));
    icon_->setPixmap(Icons::pixmap(headerSymbol(), 16, themeColor(ColorToken::accent), devicePixelRatioF()));
    modeSwitch_->setCurrentIndex(midi ? 1 : 0);
    editSwitch_->setVisible(!midi);
    editSwitch_->setCurrentIndex(edit ? 1 : 0);
    // Nothing can be edited in a console not read yet; operating it stays open.
    const bool loading = context_.consoleStore().isLoading();
    // Stays enabled in edit mode even while loading, so that the user can go back to operating.
    editSwitch_->setEnabled(edit || !loading);
    editSwitch_->setToolTip(loading && !edit ? tr("The console is still loading")
                            : edit           ? tr("Switch to operator mode")
                                             : tr("Switch to edit mode"));
    grid_->setVisible(!midi);
    midiHolder_->setVisible(midi);

    const bool show = showStagePreview();
    previewToggle_->setIcon(QIcon(Icons::pixmap(QStringLiteral("cube"), 13,
                                                themeColor(show ? ColorToken::accent : ColorToken::textSecondary),
                                                devicePixelRatioF())));
    previewToggle_->setToolTip(show ? tr("Hide stage preview") : tr("Show stage preview"));
    syncPreview();
}

void ControllersSectionView::syncPreview() {
    // The preview (and its 3D view) exists only while it is shown and this view is on screen: a
    // web view left in a hidden view would keep the whole window composited through OpenGL.
    const bool show = showStagePreview() && isVisible();
    if (show && !preview_) {
        preview_ = new VCStagePreview(context_, defaults_, content_);
        connect(preview_, &VCStagePreview::sizeChanged, this, &ControllersSectionView::placePreview);
        connect(preview_, &MovableStagePanel::moved, this, &ControllersSectionView::placePreview);
        // A child created after its parent was shown stays hidden until it is shown explicitly.
        preview_->show();
    } else if (!show && preview_) {
        // Deleting clears the QPointer, so placePreview() below sees null and gives the MIDI
        // holder the whole open area.
        delete preview_;
    }
    placePreview();
}

void ControllersSectionView::setCoveredTrailing(int width) {
    width = std::max(0, width);
    if (std::exchange(coveredTrailing_, width) != width)
        placePreview();
}

void ControllersSectionView::placePreview() {
    // What floats over the trailing edge stays clear of the controls beneath.
    const QRect open = content_->rect().adjusted(0, 0, -std::min(coveredTrailing_, content_->width() / 2), 0);
    grid_->setGeometry(open);
    midiHolder_->setGeometry(open);
    if (!preview_)
        return;
    const QSize size = preview_->previewSize();
    // The unmoved position is the bottom-right corner of the full content area, not of the open
    // part. For a 280 by 180 preview in an area of 1000 by 650 that is x = 1000 - 12 - 280 = 708
    // and y = 650 - 12 - 180 = 458.
    preview_->placeAt(QPointF(content_->width() - previewInset - size.width(),
                              content_->height() - previewInset - size.height()),
                      QSizeF(content_->size()));
    preview_->raise();
    // The MIDI pads and their buttons stay clear of the preview: their view (it scrolls) ends
    // above it, or starts below it when it was moved to the upper half.
    QRect midiArea = open;
    // Continuing that example, the preview plus its inset spans y 446 to 649 with its centre at
    // 547, below the area's centre at 324, so the MIDI area ends at 445. QRect's bottom() is the
    // last row inside, hence the - 1 and + 1.
    const QRect taken = preview_->geometry().adjusted(0, -previewInset, 0, previewInset);
    if (taken.center().y() >= midiArea.center().y())
        midiArea.setBottom(std::min(midiArea.bottom(), taken.top() - 1));
    else
        midiArea.setTop(std::max(midiArea.top(), taken.bottom() + 1));
    // When nothing is left above or below the preview, the holder keeps the open area set earlier.
    if (midiArea.height() > 0)
        midiHolder_->setGeometry(midiArea);
}

void ControllersSectionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncPreview();
}

void ControllersSectionView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window keeps its views.
    if (!event->spontaneous())
        syncPreview();
}

bool ControllersSectionView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize)
        placePreview();
    return QWidget::eventFilter(watched, event);
}

}  // namespace velumbra
