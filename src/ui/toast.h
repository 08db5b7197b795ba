#pragma once
// Toasts: a short notice that slides up at the bottom of a view, stays for its duration and
// leaves by itself. One toast at a time; storing a new one replaces the one shown.

#include "ui/brand_palette.h"
#include "platform/delayed_task_scheduler.h"

#include <QString>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

namespace velumbra {

class ToastView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double presence READ presence WRITE setPresence)
public:
    enum class Style { success, info, warning, error };

    ToastView(const QString& message, const QString& icon, Style style, QWidget* parent = nullptr);

    QString message() const { return message_; }
    QString icon() const { return icon_; }
    Style style() const { return style_; }
    void set(const QString& message, const QString& icon, Style style);

    static ColorToken colorToken(Style style);

    // Room kept around the capsule for its shadow.
    static QMargins shadowMargins() { return QMargins(12, 8, 12, 16); }
    // The capsule inside the widget.
    QRectF capsuleRect() const;

    // 0: gone (below its place, transparent), 1: in place. Drives the enter/leave transition.
    double presence() const { return presence_; }
    void setPresence(double presence);

    QSize sizeHint() const override;

Q_SIGNALS:
    void presenceChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString message_;
    QString icon_;
    Style style_;
    double presence_ = 1.0;
};

struct ToastData {
    QUuid id;
    QString message;
    QString icon;
    ToastView::Style style = ToastView::Style::info;
    double duration = 2.0;  // seconds

    // A record with a fresh identifier.
    static ToastData make(const QString& message, const QString& icon, ToastView::Style style, double duration);

    bool operator==(const ToastData& other) const { return id == other.id; }
};

// Lays a content widget out with the current toast floating 24 pixels above its bottom edge.
class ToastContainer : public QWidget {
    Q_OBJECT
public:
    explicit ToastContainer(QWidget* content, QWidget* parent = nullptr,
                            std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread());

    QWidget* content() const { return content_; }
    const std::optional<ToastData>& toast() const { return toast_; }
    // Stores a toast (or none). A toast with a new identifier gets its own lifetime; each
    // lifetime clears only its own toast, so an older timer never dismisses a newer toast.
    void setToast(std::optional<ToastData> toast);

    // The view of the toast on screen (also while it leaves), or null.
    ToastView* toastView() const { return view_; }

    static constexpr int kBottomPadding = 24;

Q_SIGNALS:
    void toastChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeView();
    void dismiss(const QUuid& id);

    QWidget* content_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    std::optional<ToastData> toast_;
    ToastView* view_ = nullptr;
};

// Decorates a view with toasts: wraps `content` in a ToastContainer.
namespace ToastModifier {
ToastContainer* apply(QWidget* content, QWidget* parent = nullptr,
                      std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread());
}

}  // namespace velumbra
