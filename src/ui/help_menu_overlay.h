#pragma once
// The keyboard shortcut panel at the bottom of the window: five sections of keys side by side.
// It only lists them; each shortcut is handled by the view it belongs to. The close button and
// Escape call `close`, which clears the host's flag; the host removes the panel.

#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;

namespace velumbra {

struct ShortcutRow {
    QString description;
    QStringList keys;
};

struct ShortcutSection {
    QString title;
    std::vector<ShortcutRow> rows;
};

// One key label drawn as a key cap.
class KeyCap : public QWidget {
    Q_OBJECT
public:
    explicit KeyCap(const QString& label, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
};

// Scrolls sideways only, with no bar; the vertical wheel scrolls sideways too.
class SidewaysScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit SidewaysScrollArea(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

class HelpMenuOverlay : public QWidget {
    Q_OBJECT
public:
    explicit HelpMenuOverlay(std::function<void()> close, QWidget* parent = nullptr);

    // The fixed table, left to right.
    static const std::vector<ShortcutSection>& sections();

    QWidget* panel() const { return panel_; }
    QAbstractButton* closeButton() const { return closeButton_; }
    SidewaysScrollArea* sectionsScrollArea() const { return scroll_; }

    static constexpr int sideInset = 12;
    static constexpr int bottomInset = 8;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> close_;
    QWidget* panel_ = nullptr;
    QAbstractButton* closeButton_ = nullptr;
    SidewaysScrollArea* scroll_ = nullptr;
};

}  // namespace velumbra
