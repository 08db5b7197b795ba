/*
 * Shows the stored cue lists and runs the active one: a menu picks the list, rows show its cues,
 * and a transport and a status bar follow the playback. Store changes enter at reloadLists and
 * coordinator changes at rebuild, which ends in refreshState. Rows are remade only when the shown
 * list id or its cues differ, so a change in anything else a row displays must reset shownListId_
 * first. Operator moves go through onStage, which may run them later; until then placeOnItsWay
 * makes the panel show the place to come instead of the coordinator's state.
 */
#include "show/scenes/ui/cue_list_panel.h"

#include "ui/icons.h"
#include "ui/system_colors.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "platform/format.h"
#include "platform/local_object_store.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/lighting_coordinator.h"
#include "show/scenes/show_record_store.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velumbra {
namespace {

// The style hint makes Qt fall back to another fixed-width font where no family called monospace
// exists.
QFont pixelFont(int px, QFont::Weight weight = QFont::Normal, bool mono = false) {
    QFont font = mono ? QFont(QStringLiteral("monospace")) : QFont();
    if (mono)
        font.setStyleHint(QFont::Monospace);
    font.setPixelSize(px);
    font.setWeight(weight);
    return font;
}

// Colours the text through the label's palette and keeps its other roles, so it can be called
// again whenever the theme or the row's mark changes.
void paintCueText(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* makeLabel(QWidget* parent, const QFont& font, const QColor& color, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    paintCueText(label, color);
    return label;
}

// One line that ends in "…" where it is narrower than its text; it may shrink to any width.
QLabel* elidedLabel(QWidget* parent, const QFont& font, const QColor& color, const QString& text = {}) {
    // The two tokens only satisfy the constructor; the font and colour passed in replace them at
    // once.
    auto* label = new ThemedLabel(text, FontToken::body, ColorToken::textPrimary, parent);
    label->setFont(font);
    paintCueText(label, color);
    label->setElided(true);
    // The tooltip gives the full text when the line is shortened. It does not follow later setText
    // calls, so whoever changes the text must set the tooltip too, as refreshState does.
    label->setToolTip(text);
    // Ignored lets the layout give the label any width regardless of its text. A caller that wants
    // the text's own width reserved sets another policy.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// A one-pixel rule in the theme's divider colour (a plain frame line would draw in the text colour).
QWidget* cueListDivider(QWidget* parent) { return new Divider(parent); }

// A transport button: symbol and text on a rounded, tinted background.
QPushButton* transportButton(QWidget* parent, const QString& text, const QString& symbol, bool symbolAfter,
                             const QFont& font, const QColor& foreground, const QColor& background, int height,
                             int radius) {
    auto* button = new QPushButton(text, parent);
    button->setFont(font);
    button->setFixedHeight(height);
    // The symbol is painted into a pixmap in the text colour and does not change with the palette
    // afterwards.
    button->setIcon(QIcon(Icons::pixmap(symbol, font.pixelSize(), foreground, 2.0)));
    if (symbolAfter)
        button->setLayoutDirection(Qt::RightToLeft);
    button->setCursor(Qt::PointingHandCursor);
    // Disabled, both the text and the fill fade: a faded text alone on a pale fill reads the same
    // either way, and an enabled BACK looked unusable.
    QColor fadedFill = background;
    // The fade multiplies the fill's own alpha, so a fill that is already faint stays in
    // proportion: 0.15 becomes 0.0525.
    fadedFill.setAlphaF(background.alphaF() * 0.35f);
    // The colours are written with their alpha. Each arg call fills the lowest placeholders still
    // open, so the calls must keep this order: two colours, the radius, then the two disabled
    // colours.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px; }"
                                         "QPushButton:disabled { color: %4; background: %5; }")
                              .arg(foreground.name(QColor::HexArgb), background.name(QColor::HexArgb))
                              .arg(radius)
                              .arg(QColor(foreground.red(), foreground.green(), foreground.blue(), 110).name(QColor::HexArgb),
                                   fadedFill.name(QColor::HexArgb)));
    return button;
}

}  // namespace

// One cue: number, name with fade, wait and loop badge under it, and program name, on the
// background that marks the current and the next cue.
class CueListPanel::Row : public QWidget {
public:
    // Takes its texts and index once and never follows the cue afterwards; rebuild makes new rows
    // when the cues change. The texts are also kept in state, which rows() hands out without
    // reading any label.
    Row(CueListPanel& panel, int index, const Cue& cue, QString program, QWidget* parent)
        : QWidget(parent), panel_(panel), index_(index) {
        state.number = numberText(cue.number);
        state.name = q(cue.name);
        state.fade = fadeText(cue).value_or(QString());
        state.wait = waitText(cue).value_or(QString());
        state.loop = loopBadge(cue).value_or(QString());
        state.program = std::move(program);

        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(12, 6, 12, 6);
        line->setSpacing(8);
        // The number and the name start with an invalid colour as a placeholder. setMarks gives
        // them the real one, and rebuild reaches it through refreshState right after making the
        // rows.
        number_ = makeLabel(this, pixelFont(12, QFont::Bold, true), QColor(), state.number);
        number_->setFixedWidth(40);
        number_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(number_);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        name_ = elidedLabel(this, pixelFont(12), QColor(), state.name);
        texts->addWidget(name_);
        // A cue without a fade override, with no wait and a single loop has nothing to say here,
        // so its row is only the name line high.
        if (!state.fade.isEmpty() || !state.wait.isEmpty() || !state.loop.isEmpty()) {
            // One wrapping line: in a narrow column the wait and the loop badge go under the fade.
            QStringList parts;
            // The label shows rich text, so the text is escaped first and its spaces become
            // non-breaking after that; in the other order the entities themselves would be
            // escaped. A part such as "Fade: 1.5s" then stays whole and the line can wrap only
            // between parts.
            for (const QString& text : {state.fade, state.wait})
                if (!text.isEmpty())
                    parts << text.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
            if (!state.loop.isEmpty())
                parts << QStringLiteral("<span style=\"color:%1; font-family:monospace\">%2</span>")
                             .arg(SystemColor::cyan(0.8).name(QColor::HexRgb),
                                  state.loop.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;")));
            auto* details = makeLabel(this, pixelFont(10), themeColor(ColorToken::textSecondary),
                                      parts.join(QStringLiteral(" &nbsp; ")));
            details->setObjectName(QStringLiteral("cueDetails"));
            details->setTextFormat(Qt::RichText);
            details->setWordWrap(true);
            texts->addWidget(details);
        }
        // The name takes what the number and the program leave; both shorten with "…" in a
        // narrow drawer rather than pushing the row wider than the list.
        line->addLayout(texts, 1);
        if (!state.program.isEmpty()) {
            program_ = elidedLabel(this, pixelFont(10), themeColor(ColorToken::textSecondary), state.program);
            program_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Overrides the Ignored policy from elidedLabel: the layout now counts the program's
            // text width before the name takes the stretch, and can still shrink the label when
            // space is short.
            program_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            line->addWidget(program_);
        }
    }

    // Runs for every row at each refresh, so it sets both states of each property; the previous
    // current row loses its bold and white here. The overlay is the finished share of the
    // transition, 0 to 1.
    void setMarks(bool current, bool next, double overlay) {
        state.current = current;
        state.next = next;
        state.progressOverlay = overlay;
        QFont nameFont = name_->font();
        nameFont.setBold(current);
        name_->setFont(nameFont);
        paintCueText(name_, current ? QColor(Qt::white) : themeColor(ColorToken::textPrimary));
        paintCueText(number_, current ? QColor(Qt::white) : themeColor(ColorToken::textSecondary));
        update();
    }

    RowState state;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF box = rect();
        if (state.current) {
            painter.setBrush(SystemColor::indigo(0.3));
            painter.drawRoundedRect(box, 4, 4);
            // The overlay lies on top of the current cue's fill and grows from the left: at 0.25 a
            // row 400 pixels wide is darker over its first 100.
            if (state.progressOverlay > 0) {
                painter.setBrush(SystemColor::indigo(0.2));
                painter.drawRoundedRect(QRectF(0, 0, box.width() * state.progressOverlay, box.height()), 4, 4);
            }
        } else if (state.next) {
            painter.setBrush(SystemColor::indigo(0.08));
            painter.drawRoundedRect(box, 4, 4);
        }
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { panel_.jump(index_); }
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        menu.addAction(tr("Jump to Cue"), this, [this] { panel_.jump(index_); });
        menu.exec(event->globalPos());
    }

private:
    CueListPanel& panel_;
    int index_;
    QLabel* number_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* program_ = nullptr;

public:
    QLabel* nameLabel() const { return name_; }
    QLabel* programLabel() const { return program_; }
};

CueListPanel::CueListPanel(Objects objects, Actions actions, QWidget* parent)
    : QWidget(parent), o_(objects), a_(std::move(actions)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    listMenu_ = new QToolButton(this);
    listMenu_->setAutoRaise(true);
    // One click opens the menu, and the button has no action of its own.
    listMenu_->setPopupMode(QToolButton::InstantPopup);
    listMenu_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    listMenu_->setLayoutDirection(Qt::RightToLeft);  // the chevron after the text
    listMenu_->setFont(pixelFont(11, QFont::DemiBold));
    // The button keeps this one menu; rebuild empties and refills it.
    listMenu_->setMenu(new QMenu(listMenu_));
    newButton_ = new QToolButton(this);
    newButton_->setAutoRaise(true);
    newButton_->setToolTip(tr("New Cue List"));
    editButton_ = new QToolButton(this);
    editButton_->setAutoRaise(true);
    editButton_->setToolTip(tr("Edit Cue List"));
    header->addWidget(listMenu_);
    header->addStretch();
    header->addWidget(newButton_);
    header->addWidget(editButton_);
    column->addLayout(header);
    column->addWidget(cueListDivider(this));

    // Pages must be added in the order of the Variant values, because rebuild casts the variant to
    // a page index. The two message pages come first and the list page is index 2.
    content_ = new QStackedWidget(this);
    column->addWidget(content_, 1);

    // Adds a page with a stretch on top and returns its layout without one at the bottom, so the
    // caller can still place something under the caption before closing it with a second stretch.
    auto emptyVariant = [this](const QString& symbol, int size, const QString& title, const QString& caption) {
        auto* page = new QWidget(content_);
        auto* stack = new QVBoxLayout(page);
        stack->setSpacing(12);
        stack->addStretch();
        auto* icon = new QLabel(page);
        icon->setPixmap(Icons::pixmap(symbol, size, SystemColor::gray(0.5), 2.0));
        stack->addWidget(icon, 0, Qt::AlignHCenter);
        if (!title.isEmpty()) {
            auto* label = makeLabel(page, themeFont(FontToken::headline), SystemColor::gray(), title);
            // contentTexts finds the title and the caption by this object name.
            label->setObjectName(QStringLiteral("contentText"));
            stack->addWidget(label, 0, Qt::AlignHCenter);
        }
        // A caption that stands alone gets the full gray; under a title it is paler.
        auto* label = makeLabel(page, themeFont(FontToken::caption), SystemColor::gray(title.isEmpty() ? 1.0 : 0.7),
                                caption);
        label->setObjectName(QStringLiteral("contentText"));
        // Wrapped and centred: the drawer's narrowest column is narrower than the sentence.
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setContentsMargins(12, 0, 12, 0);
        addHorizontallyCentred(stack, label);
        content_->addWidget(page);
        return stack;
    };
    auto* emptyStack = emptyVariant(QStringLiteral("list.number"), 36, tr("No Cue Lists"),
                                    tr("Create a cue list to sequence scenes"));
    // widget(0) is the empty page, so this has to come after the first emptyVariant call.
    createButton_ = new QPushButton(tr("Create Cue List"), content_->widget(0));
    createButton_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; "
                                                "padding: 4px 12px; }")
                                     .arg(SystemColor::indigo().name()));
    emptyStack->addWidget(createButton_, 0, Qt::AlignHCenter);
    emptyStack->addStretch();
    emptyVariant(QStringLiteral("hand.tap"), 28, QString(), tr("Select a cue list from the menu above"))->addStretch();

    // The list view.
    auto* listPage = new QWidget(content_);
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* scroll = new QScrollArea(listPage);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Always shown, so the rows keep the same width whether or not the list is long enough to
    // scroll.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // rows shorten their texts instead
    rowsHost_ = new QWidget(scroll);
    rowsHost_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(0, 8, 0, 8);
    rowsLayout_->setSpacing(2);
    // This last stretch keeps a short list at the top. It must stay the last item, as rebuild
    // inserts each row just before it.
    rowsLayout_->addStretch();
    scroll->setWidget(rowsHost_);
    listColumn->addWidget(scroll, 1);
    listColumn->addWidget(cueListDivider(listPage));

    auto* transport = new QVBoxLayout;
    transport->setContentsMargins(12, 12, 12, 12);
    transport->setSpacing(8);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(12);
    // A full gray behind the white text: at the 40 % of the design it is pale on the light
    // appearance and the working button looks disabled.
    back_ = transportButton(listPage, tr("BACK"), QStringLiteral("chevron.left"), false, pixelFont(13, QFont::DemiBold),
                            Qt::white, SystemColor::gray(), 40, 8);
    back_->setMaximumWidth(100);
    go_ = transportButton(listPage, tr("GO"), QStringLiteral("chevron.right"), true, pixelFont(16, QFont::Bold),
                          Qt::white, SystemColor::indigo(), 48, 10);
    // The factors of 1 and 100 give GO nearly all of the line.
    firstLine->addWidget(back_, 1);
    firstLine->addWidget(go_, 100);
    transport->addLayout(firstLine);
    // Restart and Stop share one widget so that they are hidden and shown together.
    secondLine_ = new QWidget(listPage);
    auto* second = new QHBoxLayout(secondLine_);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(12);
    restart_ = transportButton(secondLine_, tr("Restart"), QStringLiteral("backward.end.fill"), false,
                               pixelFont(11, QFont::Medium), Qt::white, SystemColor::gray(0.8), 28, 6);
    restart_->setToolTip(tr("Reset to start of queue"));
    stop_ = transportButton(secondLine_, tr("Stop"), QStringLiteral("stop.fill"), false, pixelFont(11, QFont::Medium),
                            SystemColor::red(), SystemColor::red(0.15), 28, 6);
    stop_->setToolTip(tr("Stop and deactivate queue"));
    second->addWidget(restart_, 1);
    second->addWidget(stop_, 1);
    // Its space stays reserved while it is hidden: GO must not move up under the operator's
    // pointer when a list starts, or a second GO at the same spot would hit Stop.
    QSizePolicy keepPlace = secondLine_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    secondLine_->setSizePolicy(keepPlace);
    transport->addWidget(secondLine_);
    listColumn->addLayout(transport);

    // GO's key; it lives while the panel is shown and is disabled with GO.
    goAction_ = new QAction(tr("GO"), this);
    goAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+G")));
    // The key works anywhere in the panel's window, not only while the panel has the focus.
    goAction_->setShortcutContext(Qt::WindowShortcut);
    addAction(goAction_);

    statusBar_ = new QWidget(listPage);
    statusBar_->setObjectName(QStringLiteral("statusBar"));
    statusBar_->setAttribute(Qt::WA_StyledBackground);
    // The selector names the bar itself, so the labels inside do not each take the dark
    // background.
    statusBar_->setStyleSheet(QStringLiteral("#statusBar { background: rgba(0, 0, 0, 77); }"));
    // Current and next share the first line; the transition, loop and wait the second, so
    // the cue names keep their room in a narrow column.
    auto* statusLines = new QVBoxLayout(statusBar_);
    statusLines->setContentsMargins(12, 8, 12, 8);
    statusLines->setSpacing(4);
    auto* status = new QHBoxLayout;
    status->setSpacing(12);
    auto* progressLine = new QHBoxLayout;
    progressLine->setSpacing(12);
    statusLines->addLayout(status);
    statusLines->addLayout(progressLine);
    // Builds a small caption over a text line. The text label comes back through the reference to
    // the member pointer, so refreshState can fill it later.
    auto block = [&](const QString& title, QLabel*& text, bool trailing, const QColor& color) {
        auto* box = new QWidget(statusBar_);
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        const Qt::Alignment align = trailing ? Qt::AlignRight : Qt::AlignLeft;
        auto* caption = makeLabel(box, pixelFont(9, QFont::Medium), themeColor(ColorToken::textSecondary), title);
        // Labels outside the rows are noted with their colour token, and applyTheme repaints them
        // from this list. A new label in a theme colour has to be added here as well.
        themedLabels_.emplace_back(caption, int(ColorToken::textSecondary));
        stack->addWidget(caption, 0, align);
        text = elidedLabel(box, pixelFont(11, QFont::DemiBold), color);
        text->setAlignment(align | Qt::AlignVCenter);
        themedLabels_.emplace_back(text, int(trailing ? ColorToken::textSecondary : ColorToken::textPrimary));
        stack->addWidget(text);
        return box;
    };
    currentBlock_ = block(tr("Current"), currentText_, false, themeColor(ColorToken::textPrimary));
    status->addWidget(currentBlock_, 1);
    transitionBlock_ = new QWidget(statusBar_);
    auto* transition = new QHBoxLayout(transitionBlock_);
    transition->setContentsMargins(0, 0, 0, 0);
    transition->setSpacing(4);
    transitionBar_ = new QProgressBar(transitionBlock_);
    // The bar takes integers, so progress is shown in thousandths.
    transitionBar_->setRange(0, 1000);
    transitionBar_->setTextVisible(false);
    transitionBar_->setFixedSize(60, 4);
    transitionText_ = makeLabel(transitionBlock_, pixelFont(10, QFont::Normal, true), themeColor(ColorToken::textSecondary));
    themedLabels_.emplace_back(transitionText_, int(ColorToken::textSecondary));
    transition->addWidget(transitionBar_);
    transition->addWidget(transitionText_);
    progressLine->addWidget(transitionBlock_);
    loopText_ = makeLabel(statusBar_, pixelFont(10, QFont::Normal, true), SystemColor::cyan());
    progressLine->addWidget(loopText_);
    waitText_ = makeLabel(statusBar_, pixelFont(10, QFont::Normal, true), SystemColor::orange());
    progressLine->addWidget(waitText_);
    progressLine->addStretch(1);
    nextBlock_ = block(tr("Next"), nextText_, true, themeColor(ColorToken::textSecondary));
    QFont nextFont = nextText_->font();
    nextFont.setWeight(QFont::Normal);
    nextText_->setFont(nextFont);
    status->addWidget(nextBlock_, 1);
    // As high with its cue blocks hidden as with them shown, so the transport above stays put.
    statusBar_->setFixedHeight(statusBar_->sizeHint().height());
    listColumn->addWidget(statusBar_);
    content_->addWidget(listPage);

    // Sets the header icons and colours for the first time; the code above leaves them unset.
    applyTheme();

    connect(newButton_, &QToolButton::clicked, this, [this] { openSheet(nullptr); });
    connect(createButton_, &QPushButton::clicked, this, [this] { openSheet(nullptr); });
    // The list is looked up at the click, so the sheet gets the one selected now, and nothing
    // opens if it is gone.
    connect(editButton_, &QToolButton::clicked, this, [this] {
        if (auto list = selectedCueList())
            openSheet(list);
    });
    // The button triggers the action instead of acting itself, so a click and the shortcut take
    // one path, and a disabled action stops both.
    connect(go_, &QPushButton::clicked, goAction_, &QAction::trigger);
    connect(goAction_, &QAction::triggered, this, [this] {
        if (a_.onCueGo)
            onStage(a_.onCueGo);
    });
    connect(back_, &QPushButton::clicked, this, [this] {
        if (a_.onCueBack)
            onStage(a_.onCueBack);
    });
    connect(restart_, &QPushButton::clicked, this, [this] {
        // Captures the coordinators and not the panel, because onStage may run this after the
        // panel has been destroyed.
        onStage([cues = &o_.cues, playback = &o_.playback] {
            if (!cues->activeCueListId())
                return;
            // Whether a list is active is checked when the move runs, not at the click. The
            // playback stops before the list goes back to its start.
            playback->deactivate();
            cues->reset();
        });
    });
    connect(stop_, &QPushButton::clicked, this, [this] {
        // The same order as Restart, but the list is deactivated rather than reset, and no active
        // list is required.
        onStage([cues = &o_.cues, playback = &o_.playback] {
            playback->deactivate();
            cues->deactivate();
        });
    });
    // Every entity's changes arrive here, so the name is compared first. The comparison uses the
    // name's explicit length and does not depend on a terminating zero.
    connect(&o_.store, &LocalObjectStore::entityChanged, this, [this](const QString& entity) {
        if (entity == QLatin1String(cueListEntityName.data(), qsizetype(cueListEntityName.size())))
            reloadLists();
    });
    // Connected to rebuild rather than refreshState because the active list itself may have
    // changed; with the same list and cues the rows stay as they are.
    connect(&o_.cues, &CueListCoordinator::changed, this, &CueListPanel::rebuild);
    if (a_.observePlace)
        a_.observePlace(this, [this] { rebuild(); });
    connect(&o_.catalog, &SceneProgramCatalog::sceneConfigsChanged, this, [this] {
        shownListId_.reset();  // program names changed: rebuild the rows
        rebuild();
    });
    // The first fill, made after all the widgets it touches exist.
    reloadLists();
}

CueListPanel::~CueListPanel() = default;

// Covers what lies outside the rows. The icons are pixmaps painted in the text colour, so they
// have to be drawn again and not merely recoloured.
void CueListPanel::applyTheme() {
    const QColor primary = themeColor(ColorToken::textPrimary);
    listMenu_->setStyleSheet(QStringLiteral("QToolButton { color: %1; } QToolButton::menu-indicator { image: none; }")
                                 .arg(primary.name()));
    listMenu_->setIcon(QIcon(Icons::pixmap(QStringLiteral("chevron.down"), 9, primary, 2.0)));
    newButton_->setIcon(QIcon(Icons::pixmap(QStringLiteral("plus"), 12, primary, 2.0)));
    editButton_->setIcon(QIcon(Icons::pixmap(QStringLiteral("pencil"), 12, primary, 2.0)));
    for (const auto& [label, token] : themedLabels_)
        if (label)
            paintCueText(label, themeColor(ColorToken(token)));
}

void CueListPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // applyTheme sets palettes and styles on child widgets only, so it does not bring a further
    // palette change back to this panel.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        applyTheme();
        shownListId_.reset();  // rows take the new colours
        rebuild();
    }
}

// One decimal even for whole numbers, with a point in any locale: 2 gives "2.0".
QString CueListPanel::numberText(double number) { return q(fmt::format("{:.1f}", number)); }

// Only an absent override gives no text. An override of 0 ms still reads "Fade: 0.0s", and 1500 ms
// reads "Fade: 1.5s".
std::optional<QString> CueListPanel::fadeText(const Cue& cue) {
    if (!cue.transitionOverride)
        return std::nullopt;
    return q(fmt::format("Fade: {:.1f}s", double(*cue.transitionOverride) / 1000.0));
}

std::optional<QString> CueListPanel::waitText(const Cue& cue) {
    // Written as a negation so that NaN counts as no wait, along with zero and negative values.
    if (!(cue.waitTime > 0))
        return std::nullopt;
    return q(fmt::format("Wait: {:.1f}s", cue.waitTime));
}

// One pass is the normal case and gets no badge. Zero stands for endless and shows the infinity
// sign; 3 gives "Loop: 3x".
std::optional<QString> CueListPanel::loopBadge(const Cue& cue) {
    if (cue.loopCount == 1)
        return std::nullopt;
    if (cue.loopCount == 0)
        return QStringLiteral("Loop: \u221E");
    return q(fmt::format("Loop: {}x", cue.loopCount));
}

// The iteration counts from zero while the text counts from one: iteration 1 of 3 reads "Loop
// 2/3", and with a count of 0 "Loop 2/∞". A single pass shows nothing.
std::optional<QString> CueListPanel::loopPassText(std::int64_t iteration, std::int64_t count) {
    if (count == 1)
        return std::nullopt;
    if (count == 0)
        return q(fmt::format("Loop {}/\u221E", iteration + 1));
    return q(fmt::format("Loop {}/{}", iteration + 1, count));
}

std::optional<QString> CueListPanel::remainingWaitText(double seconds) {
    if (!(seconds > 0))
        return std::nullopt;
    return q(fmt::format("Wait: {:.1f}s", seconds));
}

QString CueListPanel::percentText(double progress) {
    // A value that is not finite becomes 0 before the cast, since converting NaN to int is
    // undefined. Truncating instead of rounding keeps 100% for a finished transition: 0.999 shows
    // 99%.
    const double p = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    return q(fmt::format("{}%", static_cast<int>(std::trunc(p * 100))));
}

void CueListPanel::reloadLists() {
    auto lists = fetchCueLists(o_.store);
    // Names compare byte by byte, so upper-case letters sort before lower-case ones. Lists with
    // equal names keep the order in which the store returned them.
    std::stable_sort(lists.begin(), lists.end(), [](const CueListPtr& a, const CueListPtr& b) { return a->name() < b->name(); });
    cueLists_ = std::move(lists);
    shownListId_.reset();  // the stored cues may have changed
    rebuild();
}

// The list and cue index the stage is heading for, or nothing when it is not on its way. The
// operator's own waiting pick comes first, with index -1 because none of its cues has started.
std::optional<std::pair<std::string, int>> CueListPanel::placeOnItsWay() const {
    if (pickWaiting_)
        return std::pair(*pickWaiting_, -1);
    return a_.placeOnItsWay ? a_.placeOnItsWay() : std::nullopt;
}

// A place on its way hides the coordinator's list, so the menu's tick, the header and the rows
// agree on the same list.
std::optional<std::string> CueListPanel::activeListId() const {
    if (const auto place = placeOnItsWay())
        return place->first;
    return o_.cues.activeCueListId();
}

// Also null when the active id matches none of the loaded lists, and then the panel asks for a
// selection.
CueListPtr CueListPanel::selectedCueList() const {
    const auto id = activeListId();
    if (!id)
        return nullptr;
    for (const auto& list : cueLists_)
        if (list->id() == *id)
            return list;
    return nullptr;
}

CueListPanel::Variant CueListPanel::variant() const {
    if (cueLists_.empty())
        return Variant::empty;
    return selectedCueList() ? Variant::list : Variant::selectionPrompt;
}

// Brings the menu, the page and the rows in line with the selected list, and always ends in
// refreshState. It can be called at any time, since the costly part, the rows, is skipped while
// the list and its cues are the same.
void CueListPanel::rebuild() {
    const CueListPtr selected = selectedCueList();

    // Header.
    listMenu_->setVisible(!cueLists_.empty());
    listMenu_->setText(selected ? q(selected->name()) : tr("Select Cue List"));
    QMenu* menu = listMenu_->menu();
    menu->clear();
    const auto activeId = activeListId();
    for (const auto& list : cueLists_) {
        QAction* action = menu->addAction(q(list->name()));
        // The menu's own check mark marks the active list.
        action->setCheckable(activeId && *activeId == list->id());
        action->setChecked(action->isCheckable());
        // The handler keeps a copy of the id, as the lists may have been reloaded by the time the
        // entry is picked.
        const std::string id = list->id();
        // A pick is the operator's move on the stage: it waits for a relaunch's look as GO does.
        connect(action, &QAction::triggered, this, [this, id] {
            if (!a_.activateCueList)
                return;
            // Set before onStage, which may act at once and clear it again. If it is still set
            // afterwards the pick is waiting, and the rebuild queued below shows the picked list
            // meanwhile.
            pickWaiting_ = id;
            // The pick may run after the panel is gone: the guarded pointer skips the panel's
            // part, and the list is activated all the same. The wait is cleared first, so a change
            // signalled during the activation is read from the coordinator.
            onStage([self = QPointer<CueListPanel>(this), activate = a_.activateCueList, id] {
                if (self)
                    self->pickWaiting_.reset();
                activate(id);
            });
            // After this entry's own signal: a rebuild makes the menu's entries anew.
            if (pickWaiting_)
                QMetaObject::invokeMethod(this, &CueListPanel::rebuild, Qt::QueuedConnection);
        });
    }
    editButton_->setVisible(selected != nullptr);

    content_->setCurrentIndex(int(variant()));

    // Rows, rebuilt only when the shown list or its cues changed.
    const std::vector<Cue> cues = selected ? selected->cues() : std::vector<Cue>{};
    // With nothing selected this equals a reset shownListId_, so it is the comparison of the cues
    // that clears the rows still left.
    const std::optional<std::string> listId = selected ? std::optional(selected->id()) : std::nullopt;
    if (listId != shownListId_ || cues != shownCues_) {
        for (Row* row : rows_) {
            // A rebuild can be started from a row's own double click or menu, so the row must not
            // be deleted while its handler runs. Hiding it at once keeps old rows from showing
            // beside the new ones.
            row->hide();
            row->deleteLater();
        }
        rows_.clear();
        for (int i = 0; i < int(cues.size()); ++i) {
            const Cue& cue = cues[std::size_t(i)];
            // Null for a cue without a scene or with one the catalogue does not know; the row then
            // has no program label.
            const SceneConfig* program = o_.catalog.config(cue.sceneConfigId);
            auto* row = new Row(*this, i, cue, program ? q(program->name) : QString(), rowsHost_);
            rowsLayout_->insertWidget(rowsLayout_->count() - 1, row);
            // A child added to a parent that is already visible stays hidden until it is shown.
            row->show();
            rows_.push_back(row);
        }
        shownCues_ = cues;
        shownListId_ = listId;
    }
    refreshState();
}

void CueListPanel::refreshState() {
    // On its way back the list stands where it will come back, still, its pass not begun.
    const auto place = placeOnItsWay();
    // Gives no cue for an index outside the shown list, so -1 and the position after the last cue
    // need no checks of their own.
    const auto cueAt = [&](int i) {
        return i >= 0 && i < int(shownCues_.size()) ? std::optional(shownCues_[std::size_t(i)]) : std::nullopt;
    };
    // A place whose index does not exist in the shown cues counts as no current cue.
    const int index = place ? (cueAt(place->second) ? place->second : -1) : o_.cues.currentCueIndex();
    const bool transitioning = !place && o_.cues.isTransitioning();
    // The clamp keeps the row overlay and the bar within their bounds, and a value that is not
    // finite counts as 0.
    const double progress = !place && std::isfinite(o_.cues.transitionProgress())
                                ? std::clamp(o_.cues.transitionProgress(), 0.0, 1.0)
                                : 0.0;
    for (int i = 0; i < int(rows_.size()); ++i)
        rows_[std::size_t(i)]->setMarks(index == i, index + 1 == i && index != i, index == i && transitioning ? progress : 0);

    // Going back needs a cue before the current one, so it is off at the first cue and while none
    // is current.
    back_->setEnabled(index >= 1);
    const auto& active = o_.cues.activeCueList();
    // GO needs a following cue: at index 2 of three cues, 3 < 3 fails. Before the start the index
    // is -1, so a single cue is enough, and an empty list never allows it.
    const bool canGo = place ? selectedCueList() && index + 1 < int(shownCues_.size())
                             : active && index + 1 < int(active->cueCount());
    go_->setEnabled(canGo);
    // The shortcut goes through the action, so the action needs the same state as the button.
    goAction_->setEnabled(canGo);
    secondLine_->setVisible(index >= 0);

    const auto current = place ? cueAt(index) : o_.cues.currentCue();
    currentBlock_->setVisible(current.has_value());
    if (current) {
        currentText_->setText(numberText(current->number) + QLatin1Char(' ') + q(current->name));
        currentText_->setToolTip(currentText_->text());
    }
    transitionBlock_->setVisible(transitioning);
    transitionBar_->setValue(int(std::lround(progress * 1000)));
    transitionText_->setText(percentText(progress));
    // For a place on its way the pass has not begun, so iteration 0 is shown: a cue with three
    // loops reads "Loop 1/3".
    const auto loop = place ? (current ? loopPassText(0, current->loopCount) : std::nullopt)
                            : loopPassText(o_.cues.currentLoopIteration(), o_.cues.currentCueLoopCount());
    loopText_->setVisible(loop.has_value());
    loopText_->setText(loop.value_or(QString()));
    const auto wait = place ? std::nullopt : remainingWaitText(o_.cues.waitTimeRemaining());
    waitText_->setVisible(wait.has_value());
    waitText_->setText(wait.value_or(QString()));
    // With no current cue the index is -1, so the first cue of the list is shown as the next one.
    const auto next = place ? cueAt(index + 1) : o_.cues.nextCue();
    nextBlock_->setVisible(next.has_value());
    if (next) {
        nextText_->setText(numberText(next->number) + QLatin1Char(' ') + q(next->name));
        nextText_->setToolTip(nextText_->text());
    }
}

void CueListPanel::jump(int index) {
    // The undo state is the look as the jump acts, not as it was pressed.
    onStage([lighting = &o_.lighting, cues = &o_.cues, index] {
        // The look is saved before the jump, since afterwards it would already be the new one. As
        // with Restart, only the coordinators are captured.
        lighting->saveUndoState();
        cues->jump(index);
    });
}

// Hands the move to the stage, which decides when it runs, or runs it before returning when no
// such callback is set. Callers cannot count on either, so a move reads the state it needs when it
// runs and captures nothing that could be gone by then.
void CueListPanel::onStage(std::function<void()> act) {
    if (a_.actOnStage)
        a_.actOnStage(std::move(act));
    else
        act();
}

void CueListPanel::openSheet(CueListPtr editing) {
    // One sheet at a time: a second request while one is open does nothing.
    if (sheet_)
        return;
    auto* sheet = new CueEditorSheet(std::move(editing), o_.catalog, a_.editor, this);
    // The sheet deletes itself when it closes, and the check above relies on sheet_ being null
    // again from then on.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = sheet;
    // open() returns at once, so the result of the edit arrives through the editor callbacks and
    // not here.
    sheet->open();
}

std::vector<CueListPanel::RowState> CueListPanel::rows() const {
    std::vector<RowState> states;
    for (const Row* row : rows_)
        states.push_back(row->state);
    return states;
}

QStringList CueListPanel::statusTexts() const {
    QStringList texts;
    // Asks whether the block would be visible if the panel were, so the texts can be read before
    // the panel is shown. On the other pages the whole bar counts as hidden.
    if (currentBlock_->isVisibleTo(this))
        texts << QStringLiteral("Current ") + currentText_->text();
    if (transitionBlock_->isVisibleTo(this))
        texts << transitionText_->text();
    if (loopText_->isVisibleTo(this))
        texts << loopText_->text();
    if (waitText_->isVisibleTo(this))
        texts << waitText_->text();
    if (nextBlock_->isVisibleTo(this))
        texts << QStringLiteral("Next ") + nextText_->text();
    return texts;
}

QString CueListPanel::menuLabel() const { return listMenu_->isVisibleTo(this) ? listMenu_->text() : QString(); }

QStringList CueListPanel::menuEntries() const {
    QStringList entries;
    for (QAction* action : listMenu_->menu()->actions())
        entries << (action->isChecked() ? QStringLiteral("\u2713 ") : QString()) + action->text();
    return entries;
}

// The index counts the menu's entries in their sorted order and must be in range. Triggering runs
// the pick just as a click does.
void CueListPanel::chooseList(int index) { listMenu_->menu()->actions().at(index)->trigger(); }

// Null past the last row; the index must not be negative.
QWidget* CueListPanel::row(int index) const { return index < int(rows_.size()) ? rows_[std::size_t(index)] : nullptr; }

QStringList CueListPanel::contentTexts() const {
    QStringList texts;
    // Only the two message pages hold such labels, so the list page at index 2 gives an empty
    // list.
    if (content_->currentIndex() < 2)
        for (auto* label : content_->currentWidget()->findChildren<QLabel*>(QStringLiteral("contentText")))
            texts << label->text();
    return texts;
}

void CueListPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

}  // namespace velumbra
