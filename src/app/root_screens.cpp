#include "app/root_screens.h"

#include "cloud/auth/ui/upgrade_account_sheet.h"
#include "cloud/shows/ui/show_settings_view.h"
#include "state/app_state.h"
#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/spinner_view.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"
#include "ui/widget_stacking.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace velumbra {

namespace {

// A symbol filled with the brand gradient, accent at the top leading corner to the second
// accent at the bottom trailing one.
class GradientSymbol : public QWidget {
public:
    GradientSymbol(QString symbol, int size, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)), size_(size) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const qreal ratio = devicePixelRatioF();
        QPixmap mask = Icons::pixmap(symbol_, size_, Qt::black, ratio);
        QPainter tint(&mask);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QLinearGradient gradient(QPointF(0, 0), QPointF(size_, size_));
        gradient.setColorAt(0, themeColor(ColorToken::accent));
        gradient.setColorAt(1, themeColor(ColorToken::accentSecondary));
        tint.fillRect(QRectF(0, 0, size_, size_), gradient);
        tint.end();
        QPainter painter(this);
        painter.drawPixmap(QRectF(0, 0, size_, size_), mask, QRectF(mask.rect()));
    }

private:
    QString symbol_;
    int size_;
};

// Symbol, then a column of a title and a small spinner, centred on the whole view.
void buildCentredColumn(QWidget* view, QWidget* symbol, const QString& title, FontToken titleFont) {
    auto* layout = new QVBoxLayout(view);
    layout->setSpacing(16);
    layout->addStretch(1);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* inner = new QVBoxLayout;
    inner->setSpacing(8);
    auto* name = new ThemedLabel(title, titleFont, ColorToken::textPrimary, view);
    name->setObjectName(QStringLiteral("rootScreenTitle"));
    name->setAlignment(Qt::AlignHCenter);
    inner->addWidget(name, 0, Qt::AlignHCenter);
    inner->addWidget(new SpinnerView(16, 2, themeColor(ColorToken::textSecondary), view), 0, Qt::AlignHCenter);
    layout->addLayout(inner);
    layout->addStretch(1);
}

}  // namespace

LoadingView::LoadingView(int iconSize, QWidget* parent) : QWidget(parent), iconSize_(iconSize) {
    setObjectName(QStringLiteral("loadingView"));
    buildCentredColumn(this, new GradientSymbol(QStringLiteral("lightbulb.led.fill"), iconSize, this),
                       QStringLiteral("Velumbra"), FontToken::titleLarge);
}

void LoadingView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), themeColor(ColorToken::background));
}

ShowRestorationLoadingView::ShowRestorationLoadingView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("showRestorationLoadingView"));
    buildCentredColumn(this, new GradientSymbol(QStringLiteral("theatermasks.fill"), 48, this),
                       QStringLiteral("Loading Show"), FontToken::headline);
}

void ShowRestorationLoadingView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), themeColor(ColorToken::background));
}

RealtimeSyncDegradedBanner::RealtimeSyncDegradedBanner(std::function<void()> signOut, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("realtimeSyncDegradedBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    auto* symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 16, ColorToken::warning, this);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(new ThemedLabel(QString::fromUtf8(kTitle), FontToken::headline, ColorToken::textPrimary, this));
    auto* message = new ThemedLabel(QString::fromUtf8(kMessage), FontToken::caption, ColorToken::textSecondary, this);
    message->setObjectName(QStringLiteral("degradedMessage"));
    message->setWordWrap(true);
    // Its whole height, never cut: the banner grows downwards instead.
    message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    column->addWidget(message);
    column->addSpacing(4);
    auto* button = new QPushButton(QStringLiteral("Sign Out"), this);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(button);
    // A failed sign-out is ignored: the banner stays while sync stays degraded.
    connect(button, &QPushButton::clicked, this, [signOut = std::move(signOut)] {
        if (signOut)
            signOut();
    });
    signOut_ = button;
    column->addWidget(button, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
}

void RealtimeSyncDegradedBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(themeColor(ColorToken::surfaceSecondary));
    painter.setPen(QPen(themeColor(ColorToken::warning, 0.4), 1));
    painter.drawRoundedRect(box, 8, 8);
}

CapsuleButton::CapsuleButton(const QString& text, const QString& symbol, int symbolSize, ColorToken color,
                             ColorToken fill, double fillOpacity, QWidget* parent)
    : PlainButton(text, symbol, color, FontToken::caption, parent),
      symbolSize_(symbolSize),
      fill_(fill),
      fillOpacity_(fillOpacity) {
    setSymbolSize(symbolSize);
}

void CapsuleButton::setTrailingSymbol(const QString& symbol, int size) {
    trailing_ = symbol;
    trailingSize_ = size;
    updateGeometry();
}

QSize CapsuleButton::padding() const { return text().isEmpty() ? QSize(4, 4) : QSize(8, 4); }

QSize CapsuleButton::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = symbol().isEmpty() ? 0 : symbolSize_;
    if (!text().isEmpty())
        width += (width ? 4 : 0) + metrics.horizontalAdvance(text());
    if (!trailing_.isEmpty())
        width += 4 + trailingSize_;
    const int height = std::max(text().isEmpty() ? 0 : metrics.height(), symbolSize_);
    return QSize(width, height) + 2 * padding();
}

void CapsuleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.6);
    const QRectF box(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColor(fill_, fillOpacity_));
    const double radius = std::min(box.width(), box.height()) / 2.0;
    painter.drawRoundedRect(box, radius, radius);
    const QColor color = themeColor(colorToken());
    double x = padding().width();
    if (!symbol().isEmpty()) {
        Icons::paint(painter, symbol(), QRectF(x, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_), color);
        x += symbolSize_ + 4;
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(color);
        const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
        painter.drawText(QRectF(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        x += textWidth + 4;
    }
    if (!trailing_.isEmpty())
        Icons::paint(painter, trailing_, QRectF(x, (height() - trailingSize_) / 2.0, trailingSize_, trailingSize_),
                     color);
}

GuestAccountPill::GuestAccountPill(QWidget* parent)
    : CapsuleButton(QString::fromUtf8(kTitle), QStringLiteral("person.crop.circle.badge.exclamationmark"), 12,
                    ColorToken::accent, ColorToken::accent, 0.12, parent) {
    setObjectName(QStringLiteral("guestAccountPill"));
    setToolTip(QString::fromUtf8(kHelp));
    connect(this, &QAbstractButton::clicked, this, &GuestAccountPill::presentUpgrade);
}

UpgradeAccountSheet* GuestAccountPill::upgradeSheet() const { return upgrade_.data(); }

void GuestAccountPill::presentUpgrade() {
    if (upgrade_)
        return;
    upgrade_ = new UpgradeAccountSheet(window());
    upgrade_->open();
}

ShowSwitcherButton::ShowSwitcherButton(AppState& state, std::function<QWidget*(QWidget*)> makeShowList,
                                       QWidget* parent)
    : QWidget(parent), state_(state), makeShowList_(std::move(makeShowList)) {
    setObjectName(QStringLiteral("showSwitcher"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    name_ = new CapsuleButton(QString(), QStringLiteral("theatermasks.fill"), 12, ColorToken::textSecondary,
                              ColorToken::surfaceSecondary, 1.0, this);
    name_->setObjectName(QStringLiteral("showSwitcherName"));
    name_->setTrailingSymbol(QStringLiteral("chevron.down"), 10);
    settings_ = new CapsuleButton(QString(), QStringLiteral("gearshape.fill"), 12, ColorToken::textSecondary,
                                  ColorToken::surfaceSecondary, 1.0, this);
    settings_->setObjectName(QStringLiteral("showSwitcherSettings"));
    row->addWidget(name_, 0, Qt::AlignVCenter);
    row->addWidget(settings_, 0, Qt::AlignVCenter);
    connect(name_, &QAbstractButton::clicked, this, &ShowSwitcherButton::openShowList);
    connect(settings_, &QAbstractButton::clicked, this, &ShowSwitcherButton::openSettings);
}

void ShowSwitcherButton::setShow(const FirestoreShow& show) {
    const bool renamed = show_.name != show.name;
    show_ = show;
    // Shown exactly as stored.
    name_->setText(QString::fromStdString(show.name));
    if (renamed)
        name_->updateGeometry();
    if (auto* page = settingsPopover_ ? settingsPopover_->findChild<ShowSettingsView*>() : nullptr)
        page->setShow(show);
}

QWidget* ShowSwitcherButton::popoverBelow(QWidget* anchor, QWidget* content, QSize fixedSize) {
    auto* popup = new QWidget(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(popup);
    layout->addWidget(content);
    if (fixedSize.isValid())
        popup->setFixedSize(fixedSize);
    else
        popup->resize(popup->sizeHint());  // not adjustSize(): that caps a window at 2/3 of the screen
    // Below the anchor, on its screen: shorter where the screen is short (the content scrolls),
    // lifted when even that does not fit.
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    if (const QScreen* on = anchor->screen(); on && on->availableGeometry().isValid()) {
        const QRect area = on->availableGeometry();
        const int room = area.bottom() + 1 - at.y();
        if (popup->height() > room)
            popup->resize(popup->width(), std::max(popup->minimumHeight(), room));
        at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - popup->height())));
        at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - popup->width())));
    }
    popup->move(at);
    letSheetsOutlivePopover(popup);
    popup->show();
    return popup;
}

void ShowSwitcherButton::openShowList() {
    if (listPopover_ || !makeShowList_)
        return;
    listPopover_ = popoverBelow(name_, makeShowList_(nullptr), QSize(500, 400));
    listPopover_->setObjectName(QStringLiteral("showListPopover"));
    listPopover_->setWindowTitle(QString::fromLatin1(sheetTitle(SheetKind::showList)));
}

void ShowSwitcherButton::openSettings() {
    if (settingsPopover_)
        return;
    QPointer<ShowSwitcherButton> self(this);
    auto* page = new ShowSettingsView(state_, show_, [self] {
        if (self && self->settingsPopover_)
            self->settingsPopover_->close();
    });
    // The listed document, when newer than the current show's copy.
    page->setShow(show_);
    settingsPopover_ = popoverBelow(settings_, page, QSize());
    settingsPopover_->setObjectName(QStringLiteral("showSettingsPopover"));
    // Its own window on this desktop: named as the sheet of the same page is.
    settingsPopover_->setWindowTitle(QString::fromLatin1(sheetTitle(SheetKind::settings)));
}

}  // namespace velumbra
