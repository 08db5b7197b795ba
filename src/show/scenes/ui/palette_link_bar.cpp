/*
 * Shows which palette a control is linked to and lets the operator link, unlink or save one.
 * Whatever changes the link or the candidates ends in refresh(), which redraws the swatch, text
 * and icons and rebuilds the menu from candidates_ and linkedId_. Unlinking is the one change the
 * bar makes to the link itself, and it announces it by signal. Picking a palette or saving a new
 * one only calls the owner's function, and the bar shows the result once the owner calls
 * setLinkedId or setCandidates.
 */
#include "show/scenes/ui/palette_link_bar.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace velumbra {
namespace {

// The tab needs its own test because Unicode classes it as a control character, not a space
// separator. No-break and em spaces are in the category; line breaks are not.
bool isSpaceOrTab(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString kindName(PaletteKind kind) {
    switch (kind) {
    case PaletteKind::color: return QStringLiteral("color");
    case PaletteKind::position: return QStringLiteral("position");
    case PaletteKind::gobo: return QStringLiteral("gobo");
    }
    return {};
}

// Works on a copy of the label's palette and sets it back, so only the text colour changes and the
// other roles stay.
void paintLinkBarText(QLabel* label, ColorToken token) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, themeColor(token));
    label->setPalette(palette);
}

}  // namespace

// Moves two indices inwards. For " a\n " they stop at 1 and 3, which leaves "a\n". In a text of
// nothing but blanks `begin` meets `end`, the second loop does not run, and the result is empty.
QString trimmedSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

PaletteLinkBar::PaletteLinkBar(PaletteKind kind, std::vector<Palette> candidates, std::optional<std::string> linkedId,
                               std::function<void(const Palette&)> onAssign,
                               std::function<void(const std::string&)> onSave, QWidget* parent)
    : QWidget(parent), kind_(kind), candidates_(std::move(candidates)), linkedId_(std::move(linkedId)),
      onAssign_(std::move(onAssign)), onSave_(std::move(onSave)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(8);
    swatch_ = new QLabel(this);
    swatch_->setFixedSize(14, 14);
    name_ = new QLabel(this);
    name_->setFont(themeFont(FontToken::caption));
    unlink_ = new QToolButton(this);
    unlink_->setAutoRaise(true);
    unlink_->setToolTip(tr("Unlink palette (keep current value)"));
    link_ = new QToolButton(this);
    link_->setAutoRaise(true);
    // The button has no click action of its own; pressing it opens the menu at once.
    link_->setPopupMode(QToolButton::InstantPopup);
    link_->setToolTip(tr("Link this control to a reusable palette"));
    link_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    menu_ = new QMenu(link_);
    link_->setMenu(menu_);
    row->addWidget(swatch_);
    row->addWidget(name_);
    row->addWidget(unlink_);
    row->addStretch();
    row->addWidget(link_);

    // The save popover, anchored to the link menu.
    popover_ = new QWidget(this, Qt::Popup);
    auto* stack = new QVBoxLayout(popover_);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("New ") + kindName(kind_) + QStringLiteral(" palette"), popover_);
    title->setObjectName(QStringLiteral("saveTitle"));
    title->setFont(themeFont(FontToken::caption));
    paintLinkBarText(title, ColorToken::textSecondary);
    draft_ = new QLineEdit(popover_);
    draft_->setPlaceholderText(tr("Name"));
    draft_->setFixedWidth(200);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel"), popover_);
    cancel->setFlat(true);
    cancel->setAutoDefault(false);
    auto* save = new QPushButton(tr("Save"), popover_);
    save->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    stack->addWidget(title);
    stack->addWidget(draft_);
    stack->addLayout(buttons);

    // The id is cleared and the bar redrawn before the signal goes out, so a listener that reads
    // the bar already finds it unlinked.
    connect(unlink_, &QToolButton::clicked, this, [this] {
        linkedId_.reset();
        refresh();
        emit linkedIdChanged(linkedId_);
    });
    connect(cancel, &QPushButton::clicked, this, &PaletteLinkBar::cancelSave);
    connect(save, &QPushButton::clicked, this, &PaletteLinkBar::commitSave);
    // Enter in the name field saves just as the button does.
    connect(draft_, &QLineEdit::returnPressed, this, &PaletteLinkBar::commitSave);
    // Needs all the widgets above; it gives the bar its first texts and icons and fills the menu.
    refresh();
}

// Emits no signal, so an owner that answers linkedIdChanged by writing the value back does not
// start a loop.
void PaletteLinkBar::setLinkedId(std::optional<std::string> id) {
    linkedId_ = std::move(id);
    refresh();
}

// linkedId_ is kept even if the new candidates lack it. The bar then looks unlinked, and shows the
// link again once a later set contains that id.
void PaletteLinkBar::setCandidates(std::vector<Palette> candidates) {
    candidates_ = std::move(candidates);
    refresh();
}

// The pointer leads into candidates_ and holds only until setCandidates replaces them.
const Palette* PaletteLinkBar::linkedPalette() const {
    if (!linkedId_)
        return nullptr;
    for (const auto& palette : candidates_)
        if (palette.id == *linkedId_)
            return &palette;
    return nullptr;
}

// Numbers by count, not by the names in use: two candidates give "Color 3".
QString PaletteLinkBar::defaultDraftName() const {
    const char* prefix = kind_ == PaletteKind::color ? "Color " : kind_ == PaletteKind::position ? "Position " : "Gobo ";
    return QString::fromLatin1(prefix) + QString::number(qulonglong(candidates_.size() + 1));
}

void PaletteLinkBar::beginSave() {
    draft_->setText(defaultDraftName());
    showSave_ = true;
    // The size must be settled before the move, whose position depends on the width. The popover
    // hangs below the link button with right edges aligned: a button 20 wide and a popover 224
    // wide give an x offset of -204.
    popover_->adjustSize();
    popover_->move(link_->mapToGlobal(QPoint(link_->width() - popover_->width(), link_->height())));
    popover_->show();
}

// A name that is blank after trimming becomes the default name, so onSave_ gets no empty one. The
// link is left alone; whether the new palette is also linked is up to the owner.
void PaletteLinkBar::commitSave() {
    QString name = trimmedSpacesAndTabs(draft_->text());
    if (onSave_) {
        if (name.isEmpty())
            name = defaultDraftName();
        onSave_(name.toStdString());
    }
    showSave_ = false;
    popover_->hide();
}

void PaletteLinkBar::cancelSave() {
    showSave_ = false;
    popover_->hide();
}

QString PaletteLinkBar::draftName() const { return draft_->text(); }
void PaletteLinkBar::setDraftName(const QString& name) { draft_->setText(name); }

QString PaletteLinkBar::stateText() const { return name_->text(); }

void PaletteLinkBar::refresh() {
    // Goes by the palette found, not by linkedId_, so an id without a candidate shows "No palette"
    // and hides the unlink button.
    const Palette* linked = linkedPalette();
    unlink_->setVisible(linked != nullptr);
    if (linked) {
        name_->setText(QString::fromStdString(linked->name));
        paintLinkBarText(name_, ColorToken::textSecondary);
        if (kind_ == PaletteKind::color) {
            // 28 pixels at a ratio of 2 are 14 logical units, the swatch's size. The ratio is set
            // before the painter starts, so the circle is drawn in logical units; from 0.5 to 13.5
            // with a pen 1 wide, it just fits.
            QPixmap pixmap(28, 28);
            pixmap.setDevicePixelRatio(2);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            const QColor fill = linked->color ? QColor(linked->color->r, linked->color->g, linked->color->b) : QColor(Qt::gray);
            painter.setBrush(fill);
            painter.setPen(QPen(themeColor(ColorToken::border), 1));
            painter.drawEllipse(QRectF(0.5, 0.5, 13, 13));
            // Ends the drawing before the pixmap is handed to the label.
            painter.end();
            swatch_->setPixmap(pixmap);
        } else {
            swatch_->setPixmap(Icons::pixmap(kind_ == PaletteKind::position ? QStringLiteral("scope")
                                                                            : QStringLiteral("circle.grid.2x2"),
                                             12, themeColor(ColorToken::accent), 2.0));
        }
    } else {
        swatch_->setPixmap(Icons::pixmap(QStringLiteral("paintpalette"), 11, themeColor(ColorToken::textTertiary), 2.0));
        name_->setText(tr("No palette"));
        paintLinkBarText(name_, ColorToken::textTertiary);
    }
    unlink_->setIcon(QIcon(Icons::pixmap(QStringLiteral("xmark.circle.fill"), 11, themeColor(ColorToken::textTertiary), 2.0)));
    link_->setIcon(QIcon(Icons::pixmap(QStringLiteral("link"), 11, themeColor(ColorToken::accent), 2.0)));
    rebuildMenu();
}

void PaletteLinkBar::rebuildMenu() {
    menu_->clear();
    if (candidates_.empty()) {
        QAction* text = menu_->addAction(QStringLiteral("No ") + kindName(kind_) + QStringLiteral(" palettes yet"));
        text->setEnabled(false);
    } else {
        for (const auto& palette : candidates_) {
            QAction* item = menu_->addAction(QString::fromStdString(palette.name));
            if (linkedId_ && *linkedId_ == palette.id)
                item->setIcon(Icons::icon(QStringLiteral("checkmark")));
            // Records the link on the action itself, so it can be read without comparing icons.
            item->setProperty("linked", linkedId_ && *linkedId_ == palette.id);
            // The handler keeps its own copy, so it does not depend on candidates_, which the
            // owner may replace in answer to onAssign_.
            const Palette picked = palette;
            connect(item, &QAction::triggered, this, [this, picked] {
                if (onAssign_)
                    onAssign_(picked);
            });
        }
    }
    // Without a save function the menu offers no saving, and no separator is left dangling at its
    // end.
    if (onSave_) {
        menu_->addSeparator();
        menu_->addAction(tr("Save current as palette\u2026"), this, &PaletteLinkBar::beginSave);
    }
}

void PaletteLinkBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColor(ColorToken::surface));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

}  // namespace velumbra
