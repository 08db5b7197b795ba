/*
 * Builds two panels for a matrix editor: a start panel for a scene with no slots, and a short tour
 * over a dimmed backdrop. Neither changes a scene; clicks run callbacks given at construction, and
 * the start panel reports the chosen template as an enum. buildTemplateConfig maps such a value
 * through starterPattern and has SceneConfig build the program. The tour keeps its position in
 * current_: advance raises it, then refresh brings the labels, button and dots into line.
 */
#include "show/programs/ui/matrix_empty_state.h"

#include "ui/icons.h"
#include "ui/plain_button.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// A template card: title over subtitle, an arrow at the trailing end; 280 points wide.
class TemplateCard final : public QAbstractButton {
public:
    TemplateCard(QString title, QString subtitle, QWidget* parent)
        : QAbstractButton(parent), subtitle_(std::move(subtitle)) {
        setText(title);
        setFixedSize(280, 50);
        setCursor(Qt::PointingHandCursor);
    }
    const QString& subtitle() const { return subtitle_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 0.5 wide pen is centred on the outline, so an inset of 0.25 keeps the whole border
        // inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        p.setPen(QPen(themeColor(ColorToken::border), 0.5));
        p.setBrush(themeColor(isDown() ? ColorToken::surfaceTertiary : ColorToken::surfaceSecondary));
        p.drawRoundedRect(box, 8, 8);
        p.setFont(themeFont(FontToken::body));
        p.setPen(themeColor(ColorToken::textPrimary));
        // At a width of 280 both texts run from x = 12 to 252 and the arrow takes 257 to 268, so
        // changing the fixed size means checking these numbers too.
        p.drawText(QRect(12, 8, width() - 40, 18), Qt::AlignLeft | Qt::AlignVCenter, text());
        p.setFont(themeFont(FontToken::caption));
        p.setPen(themeColor(ColorToken::textTertiary));
        p.drawText(QRect(12, 27, width() - 40, 15), Qt::AlignLeft | Qt::AlignVCenter, subtitle_);
        Icons::paint(p, QStringLiteral("arrow.right"), QRectF(width() - 23, height() / 2.0 - 5.5, 11, 11),
                     themeColor(ColorToken::accent));
    }

private:
    QString subtitle_;
};

struct CoachTip {
    const char* title;
    const char* body;
};
// The option key reads "Alt" on this platform.
constexpr CoachTip kCoachTips[] = {
    {"Rows are moments in time",
     "Each row in the matrix is a step in your scene. Hover a row to preview that moment on the 3D stage."},
    {"Columns are your lights",
     "Each column is a fixture slot. Hover a column header to highlight that fixture in the 3D stage."},
    {"Click a cell to edit",
     "Click any square to set its look — color, intensity, position. Hold Alt to edit without moving the playhead."},
};

// One dot per tip, the current one in the accent colour. It keeps no index but asks the owner at
// each paint, so a change of tip needs the update() that MatrixCoachMarks::refresh calls.
class CoachDots final : public QWidget {
public:
    explicit CoachDots(const MatrixCoachMarks& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
        setFixedSize(MatrixCoachMarks::tipCount() * 12, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < MatrixCoachMarks::tipCount(); ++i) {
            p.setBrush(themeColor(i == owner_.currentTip() ? ColorToken::accent : ColorToken::textTertiary));
            p.drawEllipse(QRectF(i * 12, 1, 6, 6));
        }
    }

private:
    const MatrixCoachMarks& owner_;
};

}  // namespace

// Both callbacks are copied into the click handlers, not kept as members; an empty one makes its
// buttons do nothing. The stretches at top and bottom share the spare height, which centres the
// content.
MatrixEmptyState::MatrixEmptyState(std::function<void()> onAddSlot, std::function<void(Template)> onApplyTemplate,
                                   QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::pixmap(QStringLiteral("rectangle.grid.3x2"), 36, themeColor(ColorToken::textTertiary),
                                  devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* heading = new ThemedLabel(QStringLiteral("No fixtures in this scene yet"), FontToken::headline,
                                    ColorToken::textPrimary, this);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto* hint = new ThemedLabel(QStringLiteral("Add a fixture slot or start from a template."), FontToken::caption,
                                 ColorToken::textTertiary, this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    column->addSpacing(8);
    // The subtitles are plain text, not worked out from the program that gets built, so a change
    // to the starter programs has to be repeated here by hand.
    const struct {
        const char* title;
        const char* subtitle;
        Template chosen;
    } cards[] = {
        {"Solid red wash", "1 PAR · 1 step", Template::solidRedWash},
        {"Slow color cycle", "2 PARs · 4 steps · loop", Template::colorCycle},
        {"Chase across PARs", "3 PARs · 3 steps · chase", Template::chaseAcrossPars},
    };
    for (const auto& card : cards) {
        auto* button = new TemplateCard(QString::fromUtf8(card.title), QString::fromUtf8(card.subtitle), this);
        // The array is local to the constructor, so the handler captures a copy of the choice; a
        // reference to the card would dangle by the time of a click.
        const Template chosen = card.chosen;
        connect(button, &QAbstractButton::clicked, this, [onApplyTemplate, chosen] {
            if (onApplyTemplate)
                onApplyTemplate(chosen);
        });
        column->addWidget(button, 0, Qt::AlignHCenter);
        column->addSpacing(6 - column->spacing());
        cards_.push_back(button);
    }
    column->addSpacing(column->spacing());
    auto* manual = new PlainButton(QStringLiteral("Add fixture slot manually"), QStringLiteral("plus"), ColorToken::accent,
                                   FontToken::caption, this);
    manual->setObjectName(QStringLiteral("addSlotManually"));
    connect(manual, &QAbstractButton::clicked, this, [onAddSlot] {
        if (onAddSlot)
            onAddSlot();
    });
    column->addWidget(manual, 0, Qt::AlignHCenter);
    addSlot_ = manual;
    column->addStretch(1);
}

void MatrixEmptyState::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::background));
}

// There is no default label, so a compiler that warns about unhandled enumerators can point here
// when one is added; the last return covers a value outside the enum.
StarterPattern starterPattern(MatrixEmptyState::Template chosen) {
    switch (chosen) {
    case MatrixEmptyState::Template::solidRedWash: return StarterPattern::solid;
    case MatrixEmptyState::Template::chaseAcrossPars: return StarterPattern::chase;
    case MatrixEmptyState::Template::colorCycle: return StarterPattern::colorCycle;
    }
    return StarterPattern::solid;
}

// The result is optional, so check it before use. The time comes from the caller; no clock is read
// here.
std::optional<SceneConfig> buildTemplateConfig(const std::string& name, const std::map<std::string, FixtureProfile>& profiles,
                                               MatrixEmptyState::Template chosen, double now) {
    return SceneConfig::starterProgram(name, profiles, starterPattern(chosen), now);
}

// The labels and the next button start without text. refresh() fills them, so it has to run last,
// once all the widgets it writes to exist.
MatrixCoachMarks::MatrixCoachMarks(std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), onDismiss_(std::move(onDismiss)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    card_ = new RoundedPanel(ColorToken::surfaceSecondary, 8, this);
    card_->setObjectName(QStringLiteral("coachCard"));
    card_->setMaximumWidth(380);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    position_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::accentSecondary, card_);
    top->addWidget(position_);
    top->addStretch(1);
    skip_ = new PlainButton(QStringLiteral("Skip"), QString(), ColorToken::textTertiary, FontToken::caption, card_);
    skip_->setObjectName(QStringLiteral("coachSkip"));
    connect(skip_, &QAbstractButton::clicked, this, [this] {
        if (onDismiss_)
            onDismiss_();
    });
    top->addWidget(skip_);
    column->addLayout(top);
    title_ = new ThemedLabel(QString(), FontToken::headline, ColorToken::textPrimary, card_);
    column->addWidget(title_);
    body_ = new ThemedLabel(QString(), FontToken::body, ColorToken::textSecondary, card_);
    body_->setWordWrap(true);
    column->addWidget(body_);
    auto* bottom = new QHBoxLayout;
    dots_ = new CoachDots(*this, card_);
    bottom->addWidget(dots_);
    bottom->addStretch(1);
    auto* next = new QPushButton(card_);
    next->setObjectName(QStringLiteral("coachNext"));
    next->setFlat(true);
    next->setStyleSheet(QStringLiteral("QPushButton{color:white;background:%1;border-radius:6px;padding:6px 14px;}")
                            .arg(themeColor(ColorToken::accent).name()));
    next->setFont(themeFont(FontToken::caption));
    connect(next, &QAbstractButton::clicked, this, [this] { advance(); });
    next_ = next;
    bottom->addWidget(next);
    column->addLayout(bottom);
    addHorizontallyCentred(outer, card_);
    outer->addStretch(1);
    refresh();
}

// Taken from the array, so a new entry in kCoachTips is enough to lengthen the tour, the dots and
// the position text.
int MatrixCoachMarks::tipCount() { return int(std::size(kCoachTips)); }
// The index goes straight into the array, so it must lie in 0 to tipCount() - 1, here 0 to 2.
QString MatrixCoachMarks::tipTitle(int index) { return QString::fromUtf8(kCoachTips[index].title); }
QString MatrixCoachMarks::tipBody(int index) { return QString::fromUtf8(kCoachTips[index].body); }

QString MatrixCoachMarks::positionText() const {
    return QStringLiteral("Tip %1 of %2").arg(QString::number(current_ + 1), QString::number(tipCount()));
}

// On the last tip, index 2 of 3, this calls the callback and leaves current_ where it is, so the
// index never runs past kCoachTips and a further call reports the dismissal again.
void MatrixCoachMarks::advance() {
    if (current_ == tipCount() - 1) {
        if (onDismiss_)
            onDismiss_();
        return;
    }
    ++current_;
    refresh();
}

// Must follow each change of current_, since the labels hold copies of the text.
void MatrixCoachMarks::refresh() {
    position_->setText(positionText());
    title_->setText(tipTitle(current_));
    body_->setText(tipBody(current_));
    next_->setText(current_ == tipCount() - 1 ? QStringLiteral("Done") : QStringLiteral("Next"));
    dots_->update();
}

void MatrixCoachMarks::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // 0.55 * 255 = 140.25, cut to an alpha of 140, so what lies behind stays visible but dimmed.
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.55 * 255)));
}

// A press outside the card counts as Next. One on the card that its children left unhandled
// travels up to this widget and does nothing. Accepting in both cases stops the press from going
// on to the parent.
void MatrixCoachMarks::mousePressEvent(QMouseEvent* event) {
    if (!card_->geometry().contains(event->pos()))
        advance();
    event->accept();
}

}  // namespace velumbra
