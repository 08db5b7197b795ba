/*
 * Dims what lies behind it and turns typing, arrows, hover and clicks into one highlighted command
 * that can be run. The commands on offer are not stored: rebuild() turns results() into row
 * widgets, while moving and running the selection compute results() again, so a row and its
 * command meet through selectedIndex_. New text or a changed application state leads to rebuild(),
 * which ends by sizing the panel. Running goes from executeSelected(), by way of a message box
 * where the command asks for one, to run(), which closes the palette before the action starts.
 */
#include "app/command_palette_view.h"

#include "ui/alert_box.h"
#include "app/ui/command_matcher.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"
#include "state/app_state.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velumbra {

namespace {

QFont paletteFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool mono = false) {
    QFont font = themeFont(mono ? FontToken::mono : FontToken::body);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// One result: icon, title over subtitle, shortcut hint; highlighted by the palette.
class PaletteRow : public QWidget {
public:
    // The row keeps its own copy of the command, since the list that rebuild() passes from is gone
    // once it returns.
    PaletteRow(const PaletteCommand& command, int index, CommandPaletteView* palette, QWidget* parent)
        : QWidget(parent), command_(command), index_(index), palette_(palette) {
        setObjectName(QString::fromStdString(command.id));
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(command.title);
        // Title line, plus a 1 pixel gap and the smaller line when there is a subtitle. The 16
        // added below is the 8 pixel inset that paintEvent() takes off at top and bottom, so the
        // two must change together: text heights of 16 and 13 give 30 + 16 = 46.
        const double line = QFontMetricsF(paletteFont(13)).height() +
                            (command.subtitle ? 1 + QFontMetricsF(paletteFont(11)).height() : 0);
        setFixedHeight(int(std::ceil(line)) + 16);
    }

    const PaletteCommand& command() const { return command_; }

protected:
    void enterEvent(QEnterEvent* event) override {
        // Hover moves the highlight, never the list.
        palette_->setSelectedIndex(index_);
        QWidget::enterEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        // Select first, because executeSelected() reads the palette's index and knows nothing of
        // the clicked row.
        palette_->setSelectedIndex(index_);
        palette_->executeSelected();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool selected = palette_->selectedIndex() == index_;
        const QRectF face = QRectF(rect()).adjusted(4, 0, -4, 0);
        if (selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(themeColor(ColorToken::surfaceTertiary));
            painter.drawRoundedRect(face, 6, 6);
        }
        // Set after the highlight is drawn, so a disabled row that is selected keeps a
        // full-strength background while its icon and texts fade.
        painter.setOpacity(command_.isEnabled ? 1.0 : 0.55);
        // For a row 640 wide, face runs from 4 to 636 and content from 16 to 624. The icon is
        // centred in a 22 pixel column, so it starts at 20.5, and the text starts at 46.
        const QRectF content = face.adjusted(12, 8, -12, -8);
        const QColor iconColor = themeColor(selected ? ColorToken::textPrimary : ColorToken::textSecondary);
        const QPixmap icon = Icons::pixmap(command_.systemImage, 13, iconColor, devicePixelRatioF());
        if (!icon.isNull())
            painter.drawPixmap(QPointF(content.left() + (22 - 13) / 2.0, content.center().y() - 6.5), icon);
        double right = content.right();
        if (command_.shortcutHint) {
            const QFont hintFont = paletteFont(12, QFont::Medium, true);
            const double width = QFontMetricsF(hintFont).horizontalAdvance(*command_.shortcutHint);
            painter.setFont(hintFont);
            painter.setPen(themeColor(ColorToken::textTertiary));
            painter.drawText(QRectF(right - width - 1, content.top(), width + 1, content.height()),
                             Qt::AlignVCenter | Qt::AlignRight, *command_.shortcutHint);
            right -= width + 8;
        }
        const double textLeft = content.left() + 22 + 8;
        const double textWidth = std::max(0.0, right - textLeft);
        const QFont titleFont = paletteFont(13);
        const QFontMetricsF titleMetrics(titleFont);
        painter.setFont(titleFont);
        painter.setPen(themeColor(command_.isEnabled ? ColorToken::textPrimary : ColorToken::textTertiary));
        painter.drawText(QRectF(textLeft, content.top(), textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(command_.title, Qt::ElideRight, textWidth));
        if (command_.subtitle) {
            const QFont subtitleFont = paletteFont(11);
            const QFontMetricsF subtitleMetrics(subtitleFont);
            painter.setFont(subtitleFont);
            painter.setPen(themeColor(ColorToken::textTertiary));
            painter.drawText(QRectF(textLeft, content.top() + titleMetrics.height() + 1, textWidth, subtitleMetrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             subtitleMetrics.elidedText(*command_.subtitle, Qt::ElideRight, textWidth));
        }
    }

private:
    PaletteCommand command_;
    int index_;
    CommandPaletteView* palette_;
};

QLabel* paletteLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new ThemedLabel(text, FontToken::caption, ColorToken::textTertiary, parent);
    label->setFont(font);
    return label;
}

// The colour is written into the style sheet as fixed text, so this has to be called again when
// the appearance changes; paintSymbols in the constructor does that.
void paletteStyleSearch(QLineEdit* search) {
    search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                              .arg(themeColor(ColorToken::textPrimary).name()));
}

}  // namespace

// Creates the widgets before connecting signals and filling the list, since the handlers and
// rebuild() use them without null checks. The state is held by reference and has to outlive the
// palette.
CommandPaletteView::CommandPaletteView(AppState& state, std::function<void()> close, QWidget* parent,
                                       std::shared_ptr<CommandPaletteServices> services)
    : QWidget(parent), state_(state), close_(std::move(close)), services_(std::move(services)) {
    setObjectName(QStringLiteral("commandPalette"));
    setFocusPolicy(Qt::StrongFocus);

    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("commandPalettePanel"));
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 12, 12, 12);
    searchRow->setSpacing(8);
    auto* glass = new QLabel(panel_);
    searchRow->addWidget(glass);
    search_ = new QLineEdit(panel_);
    search_->setObjectName(QStringLiteral("commandPaletteSearch"));
    search_->setPlaceholderText(QStringLiteral("Search commands\u2026"));
    search_->setFrame(false);
    search_->setFont(paletteFont(13));
    paletteStyleSearch(search_);
    search_->installEventFilter(this);
    searchRow->addWidget(search_, 1);
    clear_ = new QToolButton(panel_);
    clear_->setAutoRaise(true);
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setToolTip(QStringLiteral("Clear search"));
    clear_->setAccessibleName(QStringLiteral("Clear search"));
    clear_->hide();
    connect(clear_, &QToolButton::clicked, this, [this] { search_->clear(); });
    searchRow->addWidget(clear_);
    column->addLayout(searchRow);

    column->addWidget(new Divider(panel_));

    list_ = new QScrollArea(panel_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(content);
    rowsLayout_->setContentsMargins(0, 4, 0, 4);
    rowsLayout_->setSpacing(2);
    list_->setWidget(content);
    // The panel's own background shows through the list.
    content->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    column->addWidget(list_);

    // The button follows the raw text while hasQuery() trims it, so three spaces show the button
    // above the suggestions. The index is reset before rebuild() so that the new rows paint with
    // it.
    connect(search_, &QLineEdit::textChanged, this, [this] {
        clear_->setVisible(!search_->text().isEmpty());
        selectedIndex_ = 0;
        rebuild();
    });
    // Any change of the state may change the commands, their texts and enabling.
    connect(&state_, &AppState::changed, this, &CommandPaletteView::rebuild);
    // Icons and the field's text colour follow the appearance.
    auto paintSymbols = [this, glass] {
        glass->setPixmap(Icons::pixmap(QStringLiteral("magnifyingglass"), 14, themeColor(ColorToken::textSecondary),
                                       devicePixelRatioF()));
        clear_->setIcon(QIcon(Icons::pixmap(QStringLiteral("xmark.circle.fill"), 14, themeColor(ColorToken::textTertiary), 2.0)));
        paletteStyleSearch(search_);
        update();
    };
    connect(&Theme::shared(), &Theme::appearanceChanged, this, paintSymbols);
    paintSymbols();
    rebuild();
}

bool CommandPaletteView::hasQuery() const {
    return !CommandMatcher::trimmedQuery(search_->text()).isEmpty();
}

// A blank query gives the default commands uncut. Otherwise fixed and content commands are ranked
// as one list, and the cut comes last so that it falls on the lowest ranks: 12 matches leave 7.
std::vector<PaletteCommand> CommandPaletteView::results() const {
    if (!hasQuery())
        return CommandCatalogue::defaultCommands(state_, services_);
    auto all = CommandCatalogue::fixedCommands(state_, services_);
    auto content = CommandCatalogue::contentCommands(state_, services_);
    all.insert(all.end(), std::make_move_iterator(content.begin()), std::make_move_iterator(content.end()));
    auto ranked = CommandMatcher::rank(search_->text(), all);
    if (ranked.size() > std::size_t(kMaxResults))
        ranked.resize(kMaxResults);
    return ranked;
}

QString CommandPaletteView::query() const { return search_->text(); }

void CommandPaletteView::setQuery(const QString& query) { search_->setText(query); }

// Replaces the rows but keeps selectedIndex_ and the scroll position. After a state change the
// index may lie past a shorter list, which is why executeSelected() checks the range.
void CommandPaletteView::rebuild() {
    // Closing clears the presenting flag, which announces a change of the state: nothing to
    // redraw any more, and the clicked row must outlive its own click.
    if (closing_)
        return;
    const auto shown = results();
    const int keepScroll = list_->verticalScrollBar()->value();
    rows_.clear();
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Later: a row may be rebuilt away from inside its own event.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    header_ = nullptr;
    empty_ = nullptr;
    QWidget* content = list_->widget();
    if (shown.empty()) {
        empty_ = paletteLabel(QStringLiteral("No commands"), paletteFont(11), content);
        empty_->setContentsMargins(12, 12, 12, 12);
        rowsLayout_->addWidget(empty_);
        empty_->show();
    } else {
        if (!hasQuery()) {
            header_ = paletteLabel(QStringLiteral("Suggestions"), paletteFont(11, QFont::DemiBold), content);
            header_->setContentsMargins(12, 8, 12, 2);
            rowsLayout_->addWidget(header_);
            header_->show();
        }
        for (std::size_t i = 0; i < shown.size(); ++i) {
            auto* row = new PaletteRow(shown[i], int(i), this, content);
            rowsLayout_->addWidget(row);
            row->show();
            rows_.push_back(row);
        }
    }
    rowsLayout_->addStretch(1);
    content->adjustSize();
    const int contentHeight = rowsLayout_->sizeHint().height();
    // The list is as tall as its rows up to 360 pixels and scrolls beyond that. layoutPanel()
    // comes last because the panel's height follows from this one.
    list_->setFixedHeight(std::min(kListMaxHeight, contentHeight));
    list_->verticalScrollBar()->setValue(keepScroll);
    layoutPanel();
}

// Hover passes scroll as false, because scrolling under a still pointer would bring another row
// beneath it and move the highlight again. An unchanged index returns early, without a repaint or
// a count in scrolls_.
void CommandPaletteView::setSelection(int index, bool scroll) {
    if (index == selectedIndex_)
        return;
    selectedIndex_ = index;
    for (QWidget* row : rows_)
        row->update();
    if (scroll && index >= 0 && index < int(rows_.size())) {
        ++scrolls_;
        QWidget* row = rows_[std::size_t(index)];
        // The margin is half the free height, which puts the row in the middle where the scroll
        // range allows: a 360 viewport and a 40 row give 160 above and below.
        list_->ensureWidgetVisible(row, 0, std::max(0, (list_->viewport()->height() - row->height()) / 2));
    }
}

void CommandPaletteView::moveSelection(int step) {
    const int n = int(results().size());
    if (n == 0)
        return;
    // The remainder of a negative number is negative in C++, so n is added before the second one.
    // With n = 5, going up from 0 gives -1, then 4; going down from 4 gives 5 % 5 = 0.
    setSelection(((selectedIndex_ + step) % n + n) % n, true);
}

void CommandPaletteView::executeSelected() {
    const auto shown = results();
    if (selectedIndex_ < 0 || selectedIndex_ >= int(shown.size()))
        return;
    const PaletteCommand& command = shown[std::size_t(selectedIndex_)];
    if (!command.isEnabled)
        return;
    if (!command.confirmationMessage) {
        run(command);
        return;
    }
    // A copy, because shown is gone by the time the box is answered. While it is set, handleKey()
    // leaves the keys alone.
    pendingConfirmation_ = command;
    // Every confirmed command deletes or leaves something: Return keeps it (Cancel is the default).
    const Confirmation question =
        makeConfirmation(this, command.title, command.confirmationMessage.value_or(QString()), QStringLiteral("Confirm"));
    QMessageBox* box = question.box;
    QAbstractButton* confirm = question.confirm;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("commandPaletteConfirmation"));
    box->setWindowModality(Qt::WindowModal);
    // open() returns at once and the answer arrives here, also when the box is dismissed with
    // Escape. The command moves into a local first, because runConfirmed() resets the member
    // before it runs its argument.
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        const bool confirmed = box->clickedButton() == confirm;
        std::optional<PaletteCommand> pending = std::exchange(pendingConfirmation_, std::nullopt);
        if (confirmed && pending)
            runConfirmed(*pending);
        else if (search_)
            search_->setFocus();
    });
    confirmation_ = box;
    box->open();
}

void CommandPaletteView::runConfirmed(const PaletteCommand& command) {
    pendingConfirmation_.reset();
    run(command);
}

// The timer's context is the state and not the palette, so the action still runs if closing
// destroys the palette, and is dropped if the state goes first.
void CommandPaletteView::run(const PaletteCommand& command) {
    closePalette();
    // After this event, once the palette has begun to close.
    if (command.action)
        QTimer::singleShot(0, &state_, command.action);
}

// The flag must be set before close_(), whose change of the state calls rebuild() straight back.
// Nothing here sets it to false again, so a closed palette keeps its last rows.
void CommandPaletteView::closePalette() {
    closing_ = true;
    search_->clearFocus();
    if (close_)
        close_();
}

// Returns true when the key was used. It returns false while a confirmation is pending, so Escape
// or Return cannot close the palette or ask twice behind the box.
bool CommandPaletteView::handleKey(int key) {
    if (pendingConfirmation_)
        return false;
    switch (key) {
    case Qt::Key_Up:
        moveSelection(-1);
        return true;
    case Qt::Key_Down:
        moveSelection(1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        executeSelected();
        return true;
    case Qt::Key_Escape:
        closePalette();
        return true;
    default:
        return false;
    }
}

// The keypad modifier is let through for the keypad's Enter, and because macOS sets it on arrow
// keys. Returning true keeps the key from the field and from keyPressEvent() further up, so one
// Return counts once.
bool CommandPaletteView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier)
            if (handleKey(key->key()))
                return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CommandPaletteView::keyPressEvent(QKeyEvent* event) {
    if (!handleKey(event->key()))
        QWidget::keyPressEvent(event);
}

// A press that a child does not accept also travels up to here, so the position decides: inside
// the panel it does nothing.
void CommandPaletteView::mousePressEvent(QMouseEvent* event) {
    // The backdrop: everything outside the panel.
    if (!panel_->geometry().contains(event->position().toPoint()))
        closePalette();
}

// Keeps 16 pixels free at either side of a narrow palette: 900 wide gives the full 640 at x = 130,
// 500 wide gives 468 at x = 16. The view is repainted because paintEvent() draws the panel's
// background and shadow from its geometry.
void CommandPaletteView::layoutPanel() {
    const int width = std::min(kPanelWidth, std::max(0, this->width() - 32));
    const int height = panel_->layout()->sizeHint().height();
    panel_->setGeometry((this->width() - width) / 2, kPanelTop, width, height);
    update();
}

void CommandPaletteView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPanel();
}

void CommandPaletteView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    search_->setFocus(Qt::OtherFocusReason);
}

void CommandPaletteView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.35 * 255)));
    const QRectF face = QRectF(panel_->geometry());
    // Shadow: black at 40 %, radius 24, 12 down, as fading rings.
    painter.setPen(Qt::NoPen);
    // Six filled shapes from the widest inwards, overlapping so that the shade adds up towards the
    // panel. The outermost (i = 6) spreads 24 with alpha 2, as 102 * (1/7) / 6 = 2.4; the
    // innermost (i = 1) spreads 4 with alpha 14.
    for (int i = 6; i >= 1; --i) {
        const double spread = 24.0 * i / 6;
        painter.setBrush(QColor(0, 0, 0, int(0.4 * 255 * (1.0 - i / 7.0) / 6)));
        painter.drawRoundedRect(face.translated(0, 12).adjusted(-spread, -spread, spread, spread), 10 + spread, 10 + spread);
    }
    QPainterPath shape;
    shape.addRoundedRect(face, 10, 10);
    painter.fillPath(shape, themeColor(ColorToken::surfaceSecondary, 0.96));
    painter.setPen(QPen(themeColor(ColorToken::borderSubtle), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

}  // namespace velumbra

// The services argument is left out, so palettes made here use CommandPaletteServices::shared().
VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerOverlay(velumbra::OverlayKind::commandPalette,
                      [](velumbra::AppState& state, std::function<void()> close, QWidget* parent) -> QWidget* {
                          return new velumbra::CommandPaletteView(state, std::move(close), parent);
                      });
})
