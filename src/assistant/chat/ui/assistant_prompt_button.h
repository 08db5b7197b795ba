#pragma once
// A card-like quick-prompt button: an accent icon tile, a title and the prompt text (two lines
// at most). It only draws itself and follows the pointer; pressing runs the creator's action.

#include <QAbstractButton>

#include <functional>

class QLabel;

namespace velumbra {

class AssistantPromptButton : public QAbstractButton {
    Q_OBJECT
public:
    AssistantPromptButton(const QString& icon, const QString& title, const QString& prompt,
                          std::function<void()> action, QWidget* parent = nullptr);

    QString icon() const { return icon_; }
    QString title() const { return title_; }
    QString prompt() const { return prompt_; }
    bool isHovered() const { return hovered_; }
    // The opacity the card is drawn at (disabled cards are dimmed).
    double drawnOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void setHovered(bool hovered);

    QString icon_;
    QString title_;
    QString prompt_;
    bool hovered_ = false;
    QLabel* promptLabel_ = nullptr;
};

}  // namespace velumbra
