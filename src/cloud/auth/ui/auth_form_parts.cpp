/*
 * Supplies the field, button, symbol, error line and window set-up that the sign-in sheets are
 * assembled from. Field and sheet colours are fixed values once applied, so they are applied again
 * on the shared Theme's appearanceChanged. The error line merges the manager's signals with
 * results passed to heard and writes one message to the caller's label; when that label appears,
 * the follower installed by prepareSheet lets the sheet grow.
 */
#include "cloud/auth/ui/auth_form_parts.h"

#include "cloud/auth/auth_manager.h"
#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/spinner_view.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace velumbra::auth_ui {

namespace {

void styleAuthField(QLineEdit* field) {
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 6px; padding: 8px; selection-background-color: %4; }")
                             .arg(themeColor(ColorToken::surfaceSecondary).name(QColor::HexArgb),
                                  themeColor(ColorToken::textPrimary).name(QColor::HexArgb),
                                  themeColor(ColorToken::border).name(QColor::HexArgb),
                                  themeColor(ColorToken::accent, 0.35).name(QColor::HexArgb)));
}

// Keeps a sheet at its designed height, or taller while its content needs more (an error
// line under a field): the fields then keep their height instead of being squeezed.
class SheetHeightFollower : public QObject {
public:
    SheetHeightFollower(QWidget* sheet, int width, int height) : QObject(sheet), sheet_(sheet), width_(width), height_(height) {
        sheet->installEventFilter(this);
    }

protected:
    // A LayoutRequest arrives when a child's size needs or visibility change. Returning false lets
    // the sheet's own layout handle the event as well.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == sheet_ && event->type() == QEvent::LayoutRequest)
            fit();
        return false;
    }

private:
    void fit() {
        QLayout* layout = sheet_->layout();
        if (!layout)
            return;
        // Wrapping labels need more height at a smaller width, so the height is asked for at the
        // sheet's fixed width.
        const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width_)
                                                       : layout->totalSizeHint().height();
        // With a designed height of 450, content needing 480 gives 480; once it needs 430 again
        // the sheet returns to 450.
        const int height = std::max(height_, needed);
        if (sheet_->height() != height || sheet_->minimumHeight() != height)
            sheet_->setFixedHeight(height);
    }

    QWidget* sheet_;
    int width_;
    int height_;
};

void fillSheetBackground(QWidget* sheet) {
    QPalette p = sheet->palette();
    p.setColor(QPalette::Window, themeColor(ColorToken::surface));
    sheet->setPalette(p);
}

}  // namespace

QLineEdit* addFieldBlock(QVBoxLayout* column, const QString& caption, const QString& placeholder, bool secure,
                         QWidget* owner) {
    auto* block = new QVBoxLayout;
    block->setSpacing(4);
    block->addWidget(new ThemedLabel(caption, FontToken::caption, ColorToken::textSecondary, owner));
    auto* field = new QLineEdit(owner);
    field->setAccessibleName(caption);
    field->setPlaceholderText(placeholder);
    field->setFont(themeFont(FontToken::body));
    if (secure)
        field->setEchoMode(QLineEdit::Password);
    styleAuthField(field);
    // With the field as context the connection ends when the field is destroyed, so the lambda
    // cannot style a dead pointer.
    QObject::connect(&Theme::shared(), &Theme::appearanceChanged, field, [field] { styleAuthField(field); });
    block->addWidget(field);
    column->addLayout(block);
    return field;
}

BusyButton::BusyButton(const QString& title, QWidget* parent) : QPushButton(title, parent), title_(title) {
    // Not a default button: Return in a field of the sheet presses nothing.
    setAutoDefault(false);
    setDefault(false);
    // The product is cut to a whole number: a text height of 21 gives 16.8 and so a size of 16.
    const int size = int(QFontMetrics(BrandPalette::font(FontToken::headline)).height() * 0.8);
    spinner_ = new SpinnerView(size, 2, Qt::white, this);
    spinner_->hide();
}

// Swaps label and spinner only; whether the button can be pressed is set apart through setUsable.
void BusyButton::setBusy(bool busy) {
    if (busy_ == busy)
        return;
    busy_ = busy;
    setText(busy ? QString() : title_);
    spinner_->setVisible(busy);
    // Going busy need not bring a resize event, so the spinner is centred here too: width 200 with
    // a 16-wide spinner gives x = 92.
    if (busy)
        spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

void BusyButton::setUsable(bool usable) { setEnabledDimmed(this, usable); }

void BusyButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    spinner_->resize(spinner_->sizeHint());
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

GradientSymbolView::GradientSymbolView(const QString& symbol, int size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size) {
    setFixedSize(size, size);
}

// The icon serves as a mask: SourceIn keeps its alpha and replaces its black with the gradient.
void GradientSymbolView::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    QPixmap mask = Icons::pixmap(symbol_, size_, Qt::black, ratio);
    if (mask.isNull())
        return;
    QPainter tint(&mask);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(QRectF(0, 0, size_, size_), BrandPalette::brandGradient(QRectF(0, 0, size_, size_)));
    tint.end();
    QPainter painter(this);
    painter.drawPixmap(QRectF(0, 0, size_, size_), mask, QRectF(mask.rect()));
}

AuthErrorLine::AuthErrorLine(AuthManager& manager, QLabel* label, QObject* parent)
    : QObject(parent), manager_(manager), label_(label) {
    connect(&manager_, &AuthManager::errorMessageChanged, this, [this] {
        earlierHidden_ = false;
        refresh();
    });
    connect(&manager_, &AuthManager::isLoadingChanged, this, [this] {
        // Only the start of an operation drops the local message; the end merely refreshes, so a
        // failure stays readable.
        if (manager_.isLoading()) {
            unpublished_.reset();
            earlierHidden_ = false;
        }
        refresh();
    });
    refresh();
}

void AuthErrorLine::heard(const AuthResult<>& result) {
    // A published message makes a local copy needless; failures with other codes are not stored
    // here.
    if (!result.ok() && result.error().code() == AuthError::Code::notConfigured && !manager_.errorMessage())
        unpublished_ = result.error().description();
    refresh();
}

void AuthErrorLine::hideEarlierError() {
    earlierHidden_ = true;
    refresh();
}

// Hiding an earlier error skips just the manager's message; a stored failure or the fallback can
// still show.
std::optional<QString> AuthErrorLine::message() const {
    if (manager_.errorMessage() && !earlierHidden_)
        return manager_.errorMessage();
    if (unpublished_)
        return unpublished_;
    return fallback_ ? fallback_() : std::nullopt;
}

void AuthErrorLine::setAllowed(bool allowed) {
    allowed_ = allowed;
    refresh();
}

// The text is written even while the line is not allowed, so setAllowed(true) shows the current
// message.
void AuthErrorLine::refresh() {
    const auto text = message();
    label_->setText(text.value_or(QString()));
    label_->setVisible(allowed_ && text.has_value());
}

ThemedLabel* makeErrorLabel(QWidget* parent) {
    auto* label = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->hide();
    return label;
}

void prepareSheet(QWidget* sheet, int width, int height, const QString& title) {
    sheet->setWindowTitle(title);
    sheet->setWindowModality(Qt::WindowModal);
    // Closing deletes the sheet, so it must be created with new, and outside pointers to it must
    // expect that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedSize(width, height);
    // The caller may install the layout later; until then the follower finds none and does
    // nothing.
    new SheetHeightFollower(sheet, width, height);
    sheet->setAutoFillBackground(true);
    fillSheetBackground(sheet);
    QObject::connect(&Theme::shared(), &Theme::appearanceChanged, sheet, [sheet] { fillSheetBackground(sheet); });
}

}  // namespace velumbra::auth_ui
