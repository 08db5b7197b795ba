/*
 * Builds the sign-in screen and the row buttons on it. A click starts a sign-in or opens the
 * e-mail sheet, and the outcome comes back separately, through the Google coordinator's signals or
 * the guest session's callback. Both paths end in LoginView::refresh(), which pushes the current
 * state into the rows and the error line. A row paints its own box, mark and text, but its spinner
 * is a child widget, so leadingRect() supplies the geometry that painting and spinner placement
 * must share.
 */
#include "cloud/auth/ui/login_view.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/google_sign_in_coordinator.h"
#include "cloud/auth/ui/auth_footer_view.h"
#include "cloud/auth/ui/auth_form_parts.h"
#include "cloud/auth/ui/google_logo_view.h"
#include "ui/icons.h"
#include "ui/plain_button.h"
#include "ui/spinner_view.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velumbra {

namespace {

constexpr int kLoginRowHeight = 50;
constexpr double kLoginRowRadius = 8.0;
// Measuring in leadingRect(), placing the spinner and drawing the text use the same gap; a
// different value in one of them would put the content off centre.
constexpr int kLoginRowGap = 8;
// An indeterminate progress indicator at 0.8 of its regular 16 pt.
constexpr int kLoginSpinnerSize = 13;

// A 1 pt line in the border colour that takes the free width.
class LoginDividerLine : public QWidget {
public:
    explicit LoginDividerLine(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        // Together with the equal stretch given in the layout, this lets the two lines share the
        // width left over by the word between them.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), themeColor(ColorToken::border));
    }
};

}  // namespace

// The title is kept apart from text() because setBusy() may overwrite the text and needs the
// original to go back to. The accessible name stays the title even while a busy text is shown.
LoginRowButton::LoginRowButton(Kind kind, const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), symbol_(symbol), title_(title) {
    setText(title);
    setAccessibleName(title);
    setFont(BrandPalette::font(FontToken::body));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kLoginRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Has a visible effect on tinted rows; the Google branch of paintEvent() draws no outline.
void LoginRowButton::setOutline(ColorToken token, double opacity) {
    outline_ = token;
    outlineOpacity_ = opacity;
    update();
}

// LoginView::refresh() calls this on every state change, so an unchanged flag returns early and a
// running spinner is not rebuilt. A different busyTitle passed while the row is already busy is
// therefore ignored. The text must be set before the spinner is placed, since leadingRect()
// measures text().
void LoginRowButton::setBusy(bool busy, const QString& busyTitle) {
    if (busy_ == busy)
        return;
    busy_ = busy;
    setText(busy && !busyTitle.isEmpty() ? busyTitle : title_);
    setEnabled(!busy);
    delete spinner_;
    spinner_ = nullptr;
    if (busy) {
        // The Google row is white in either appearance, so its spinner cannot take the theme's
        // text colour.
        const QColor color = kind_ == Kind::google ? QColor(Qt::black) : themeColor(ColorToken::textPrimary);
        spinner_ = new SpinnerView(kLoginSpinnerSize, 2, color, this);
        // Sized before it is placed, because placeSpinner() centres it by its height. The explicit
        // show() below is needed since a child created under a visible parent starts hidden.
        spinner_->resize(spinner_->sizeHint());
        placeSpinner();
        spinner_->show();
    }
    update();
}

// 272 is the button column's maximum width of 320 less its two side margins of 24.
QSize LoginRowButton::sizeHint() const { return {272, kLoginRowHeight}; }
QSize LoginRowButton::minimumSizeHint() const { return {120, kLoginRowHeight}; }

// The leading element (mark, symbol or spinner) of the centred content row.
QRectF LoginRowButton::leadingRect() const {
    // Leading element, gap and trailing part are centred as one block. With a text 100 wide, a
    // tinted row of 272 gives 16 + 8 + 100 = 124, so the symbol starts at x = 74 and y = 17. A
    // busy Google row counts the spinner instead of the text: 20 + 8 + 13 = 41, so the mark starts
    // at x = 115.5.
    const double leading = kind_ == Kind::google ? 20 : 16;
    const bool textShown = !(busy_ && kind_ == Kind::google);
    const double trailing = textShown ? QFontMetrics(font()).horizontalAdvance(text()) : kLoginSpinnerSize;
    const double width = leading + kLoginRowGap + trailing;
    const double x = (this->width() - width) / 2.0;
    return {x, (height() - leading) / 2.0, leading, leading};
}

void LoginRowButton::placeSpinner() {
    if (!spinner_)
        return;
    const QRectF lead = leadingRect();
    // Google keeps its mark and turns the text into the spinner; the others swap the symbol.
    const double x = kind_ == Kind::google ? lead.right() + kLoginRowGap : lead.center().x() - kLoginSpinnerSize / 2.0;
    // The position is cut to whole pixels: for the Google mark at 115.5 the spinner belongs at
    // 115.5 + 20 + 8 = 143.5 and lands at 143.
    spinner_->move(int(x), (height() - spinner_->height()) / 2);
}

// Mark and text are laid out afresh at each paint, but the spinner keeps its old position unless
// it is moved here.
void LoginRowButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeSpinner();
}

void LoginRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.8);
    // A 1-wide pen is centred on the path, so the half-pixel inset keeps the whole outline inside
    // the widget: in a row 50 high the path runs from 0.5 to 49.5 and the stroke covers 0 to 50.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kLoginRowRadius, kLoginRowRadius);
    QColor foreground;
    if (kind_ == Kind::google) {
        // White with black content in either appearance, no border.
        painter.fillPath(shape, Qt::white);
        foreground = Qt::black;
    } else {
        painter.fillPath(shape, themeColor(ColorToken::surfaceSecondary));
        painter.setPen(QPen(themeColor(outline_, outlineOpacity_), 1.0));
        painter.drawPath(shape);
        foreground = themeColor(ColorToken::textPrimary);
    }
    const QRectF lead = leadingRect();
    if (kind_ == Kind::google) {
        // The save and restore confine the dimming to the mark. The factor multiplies the current
        // opacity, so a value set earlier in this paint still counts.
        painter.save();
        if (busy_)
            painter.setOpacity(painter.opacity() * 0.5);
        GoogleLogoView::paintMark(painter, lead);
        painter.restore();
    } else if (!busy_) {
        Icons::paint(painter, symbol_, lead, foreground);
    }
    // A busy Google row still holds its title in text(); it is merely not drawn, because the
    // spinner occupies that place.
    if (!(busy_ && kind_ == Kind::google)) {
        painter.setPen(foreground);
        painter.setFont(font());
        // Left alignment makes the rectangle's left edge the start of the text; its width is that
        // of the whole row, so it does not limit the text.
        painter.drawText(QRectF(lead.right() + kLoginRowGap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                         text());
    }
}

// The widgets and errorLine_ must exist before refresh() runs, as it dereferences them without
// checks; hence the connections and the first refresh() come last.
LoginView::LoginView(QWidget* parent)
    : QWidget(parent), manager_(AuthManager::shared()), googleCoordinator_(GoogleSignInCoordinator::shared()) {
    setMinimumSize(400, 500);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 32, 0, 24);
    stack->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setSpacing(16);
    header->addWidget(new auth_ui::GradientSymbolView(QStringLiteral("lightbulb.led.fill"), 64, this), 0, Qt::AlignHCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* product = new ThemedLabel(QStringLiteral("Velumbra"), FontToken::titleLarge, ColorToken::textPrimary, this);
    product->setAlignment(Qt::AlignCenter);
    names->addWidget(product);
    auto* tagline = new ThemedLabel(QStringLiteral("Voice-Controlled DMX Lighting"), FontToken::body,
                                    ColorToken::textSecondary, this);
    tagline->setAlignment(Qt::AlignCenter);
    names->addWidget(tagline);
    header->addLayout(names);
    stack->addLayout(header);
    // This stretch and the equal one after the buttons split the spare height, which keeps the
    // button column midway between header and footer.
    stack->addStretch(1);

    auto* buttons = new QWidget(this);
    buttons->setMaximumWidth(320);
    auto* column = new QVBoxLayout(buttons);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(12);
    google_ = new LoginRowButton(LoginRowButton::Kind::google, QString(), QStringLiteral("Sign in with Google"), buttons);
    column->addWidget(google_);

    auto* divider = new QHBoxLayout;
    divider->setContentsMargins(0, 8, 0, 8);
    divider->setSpacing(8);
    divider->addWidget(new LoginDividerLine(buttons), 1, Qt::AlignVCenter);
    divider->addWidget(new ThemedLabel(QStringLiteral("or"), FontToken::caption, ColorToken::textSecondary, buttons));
    divider->addWidget(new LoginDividerLine(buttons), 1, Qt::AlignVCenter);
    column->addLayout(divider);

    email_ = new LoginRowButton(LoginRowButton::Kind::tinted, QStringLiteral("envelope.fill"),
                                QStringLiteral("Sign in with Email"), buttons);
    column->addWidget(email_);
    column->addSpacing(8);
    createAccount_ = new PlainButton(QStringLiteral("Create an account"), QString(), ColorToken::accent, FontToken::body, buttons);
    column->addWidget(createAccount_, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    guest_ = new LoginRowButton(LoginRowButton::Kind::tinted, QStringLiteral("person.crop.circle"),
                                QStringLiteral("Try without signing in"), buttons);
    guest_->setOutline(ColorToken::accent, 0.4);
    guest_->setToolTip(QStringLiteral("Skip sign-up and try Velumbra as a guest. You can save your work later by creating an account."));
    column->addWidget(guest_);
    errorLabel_ = auth_ui::makeErrorLabel(buttons);
    errorLabel_->setContentsMargins(0, 8, 0, 0);
    column->addWidget(errorLabel_);
    // Given the height for the width it is drawn at, so a kept error of several lines shows whole.
    addHorizontallyCentred(stack, buttons);
    stack->addStretch(1);

    footer_ = new AuthFooterView(AuthButtonsConfig::standard(), this);
    stack->addWidget(footer_, 0, Qt::AlignHCenter);

    errorLine_ = new auth_ui::AuthErrorLine(*manager_, errorLabel_, this);
    // The callback holds a QPointer, not a share of ownership: it does not keep the coordinator
    // alive, and once the coordinator is destroyed it reports no message.
    QPointer<GoogleSignInCoordinator> coordinator(googleCoordinator_.get());
    errorLine_->setFallback([coordinator]() -> std::optional<QString> {
        return coordinator ? coordinator->errorMessage() : std::nullopt;
    });
    connect(googleCoordinator_.get(), &GoogleSignInCoordinator::errorMessageChanged, this, [this] { refresh(); });
    connect(googleCoordinator_.get(), &GoogleSignInCoordinator::isSigningInChanged, this, [this] { refresh(); });
    // Nothing is set in the view here; the row turns busy when the coordinator reports
    // isSigningInChanged.
    connect(google_, &QAbstractButton::clicked, this, [] { AuthActions::signInWithGoogle(); });
    connect(email_, &QAbstractButton::clicked, this, [this] { presentEmailSheet(EmailSignInView::Mode::signIn); });
    connect(createAccount_, &QAbstractButton::clicked, this, [this] { presentEmailSheet(EmailSignInView::Mode::signUp); });
    connect(guest_, &QAbstractButton::clicked, this, [this] { startGuestSession(); });
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { update(); });
    refresh();
}

LoginView::~LoginView() = default;

std::optional<QString> LoginView::errorMessage() const { return errorLine_->message(); }

// The guard tests whether a sheet exists, not whether it is visible. The QPointer becomes null
// when the sheet is destroyed, so until then a request for either mode is ignored.
void LoginView::presentEmailSheet(EmailSignInView::Mode mode) {
    if (emailSheet_)
        return;
    // Fresh at each presentation: nothing typed survives a closed sheet.
    emailSheet_ = new EmailSignInView(mode, this);
    emailSheet_->open();
}

// The flag is set and shown before the request goes out. Set afterwards, it would overwrite the
// reset of a callback that ran at once and leave the row busy for good.
void LoginView::startGuestSession() {
    if (isStartingGuestSession_)
        return;
    isStartingGuestSession_ = true;
    refresh();
    QPointer<LoginView> self(this);
    // A failure shows through the manager's message; a not-configured one shows nothing.
    manager_->signInAnonymously([self](AuthResult<>) {
        if (!self)
            return;
        self->isStartingGuestSession_ = false;
        self->refresh();
    });
}

// Reads the state anew each time, so it can be called after any change and in any order. The two
// busy flags are independent: a running guest session disables the guest row and leaves the Google
// row as it is.
void LoginView::refresh() {
    google_->setBusy(googleCoordinator_->isSigningIn());
    guest_->setBusy(isStartingGuestSession_, QStringLiteral("Setting up guest session…"));
    errorLine_->refresh();
}

void LoginView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::background));
}

}  // namespace velumbra
