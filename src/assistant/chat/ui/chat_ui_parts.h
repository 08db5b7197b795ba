#pragma once
// Painted pieces the chat views share: a colour that may carry an opacity (or be plain white),
// a rounded frame, a rounded frame that is a button, and a symbol in such a colour. Colours are
// resolved at paint time so both appearances draw right.

#include "ui/brand_palette.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <optional>

namespace velumbra {

struct ChatColor {
    std::optional<ColorToken> token;  // none: white
    double opacity = 1.0;
    QColor resolve() const;
};

struct ChatShape {
    std::optional<ChatColor> fill;
    std::optional<ChatColor> border;
    double radius = 8;
};

void paintChatShape(QWidget& widget, const ChatShape& shape);

class ChatFrame : public QWidget {
    Q_OBJECT
public:
    explicit ChatFrame(ChatShape shape, QWidget* parent = nullptr);
    const ChatShape& shape() const { return shape_; }
    void setShape(ChatShape shape);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChatShape shape_;
};

// A plain-style button drawn as a rounded frame; its content is a layout of child widgets that
// let clicks through.
class ChatFrameButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatFrameButton(ChatShape shape, QWidget* parent = nullptr);
    // Makes `child` pass the pointer through to the button.
    static void passClicks(QWidget* child);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    ChatShape shape_;
};

class ChatSymbol : public QWidget {
    Q_OBJECT
public:
    // The symbol at `size` pixels, centred in a `frame` pixel square (`size` when 0).
    ChatSymbol(const QString& symbol, int size, ChatColor color, int frame = 0, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    void setColor(ChatColor color);
    QSize sizeHint() const override { return QSize(frame_, frame_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int size_;
    ChatColor color_;
    int frame_;
};

// The chat's type roles "title" (14 pt semibold) and "heading" (20 pt semibold) on the shared
// theme, whose tokens of those names have the two sizes the other way round.
inline constexpr FontToken kChatTitleFont = FontToken::headline;
inline constexpr FontToken kChatHeadingFont = FontToken::title;

// A font of the body family at `pixels` with `weight`.
QFont chatFont(int pixels, QFont::Weight weight = QFont::Normal);

}  // namespace velumbra
