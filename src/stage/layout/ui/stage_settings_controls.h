#pragma once
// The two small controls of the stage settings panel: a preset tile (symbol, name, size text;
// accent fill and border when selected) and a labelled dimension field with its unit. Neither
// keeps state: the panel decides what a text means and which preset is selected.

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace velumbra {

class PresetButton : public QAbstractButton {
    Q_OBJECT
public:
    PresetButton(const QString& name, const QString& dimensions, const QString& icon, bool isSelected,
                 std::function<void()> action, QWidget* parent = nullptr);

    QString name() const { return name_; }
    QString dimensions() const { return dimensions_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QString dimensions_;
    QString icon_;
    bool selected_;
};

class DimensionField : public QWidget {
    Q_OBJECT
public:
    DimensionField(const QString& label, const QString& unit, QWidget* parent = nullptr);

    QLineEdit* edit() const { return edit_; }
    QString text() const;
    // Sets the text as a program change (textChanged fires, textEdited does not).
    void setText(const QString& text);

Q_SIGNALS:
    // Every change of the text, typed or set.
    void textChanged(const QString& text);

private:
    QLineEdit* edit_;
};

}  // namespace velumbra
