#pragma once
// Pieces the sign-in screen and its sheets share: the decorated field block, the error line,
// the primary button that turns into a spinner while the manager works, the brand-gradient
// symbol, and the line that shows a not-configured failure the manager did not publish.

#include "cloud/auth/auth_types.h"
#include "ui/brand_palette.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace velumbra {

class AuthManager;
class SpinnerView;
class ThemedLabel;

namespace auth_ui {

// Example address of every "Email" field.
inline constexpr const char* kEmailPlaceholder = "you@example.com";

// A caption above a plain field with 8 pt padding, the secondary surface, radius 6 and a 1 pt
// border; secure fields echo as passwords. Return in the field does nothing.
QLineEdit* addFieldBlock(QVBoxLayout* column, const QString& caption, const QString& placeholder, bool secure,
                         QWidget* owner);

// A push button whose label becomes a spinner (0.8 of the text height) while busy; disabled
// buttons are drawn dimmed.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    BusyButton(const QString& title, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    void setUsable(bool usable);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString title_;
    SpinnerView* spinner_ = nullptr;
    bool busy_ = false;
};

// A symbol painted with the brand gradient (accent blue to teal, top leading to bottom trailing).
class GradientSymbolView : public QWidget {
    Q_OBJECT
public:
    GradientSymbolView(const QString& symbol, int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int size_;
};

// The error line of a screen or sheet: the manager's published message; otherwise a
// not-configured failure that the manager threw without publishing (so a press is never
// silent); otherwise nothing. The local message goes when the manager starts its next operation.
class AuthErrorLine : public QObject {
    Q_OBJECT
public:
    AuthErrorLine(AuthManager& manager, QLabel* label, QObject* parent);

    // The outcome of an operation this view started.
    void heard(const AuthResult<>& result);
    // The text the line shows; none hides it. `fallback` is asked when nothing else is present.
    std::optional<QString> message() const;
    void setFallback(std::function<std::optional<QString>()> fallback) { fallback_ = std::move(fallback); }
    // Also hidden while this is false (the reset sheet's sent state).
    void setAllowed(bool allowed);
    // A sheet opened afresh: the manager's message of an earlier attempt stays hidden until
    // the manager publishes another or starts an operation.
    void hideEarlierError();
    void refresh();

private:
    AuthManager& manager_;
    QLabel* label_;
    std::optional<QString> unpublished_;
    bool earlierHidden_ = false;
    std::function<std::optional<QString>()> fallback_;
    bool allowed_ = true;
};

// A caption-sized error label in the error colour, centred and wrapping.
ThemedLabel* makeErrorLabel(QWidget* parent);

// Gives a sheet its fixed width, its height (taller only while its content needs more),
// window modality and the input background.
void prepareSheet(QWidget* sheet, int width, int height, const QString& title);

}  // namespace auth_ui
}  // namespace velumbra
