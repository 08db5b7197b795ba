#pragma once
// The named value ranges of one DMX channel as a grid of buttons: the ranges holding the
// current value are marked, and a click reports the middle of its range. It keeps no
// selection; the caller writes the value and redraws it with the new current value.
//
// This layer sees no fixture model, so a caller passes each channel range's bounds and
// meaning as a `Range`.

#include <QAbstractButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QGridLayout;

namespace velumbra {

class ValueRangeButton : public QAbstractButton {
    Q_OBJECT
public:
    ValueRangeButton(QString meaning, bool isSelected, QWidget* parent = nullptr);
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    bool isHovered() const { return isHovered_; }
    // The text on the face: the meaning up to the first " · ".
    QString faceText() const;
    // The point size the face text is drawn at after shrinking to fit (at least 70 %).
    double fittedFontSize() const;
    double fittedFontSize(int buttonWidth) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont faceFont(double size) const;

    QString meaning_;
    bool isSelected_ = false;
    bool isHovered_ = false;
    mutable int fitWidth_ = -1;
    mutable bool fitSelected_ = false;
    mutable double fitSize_ = 0;
};

class ValueRangeSelector : public QWidget {
    Q_OBJECT
public:
    struct Range {
        std::uint8_t minValue = 0;
        std::uint8_t maxValue = 0;
        std::string meaning;
    };

    ValueRangeSelector(std::vector<Range> ranges, std::uint8_t currentValue, std::function<void(std::uint8_t)> onSelect,
                       int columns, QWidget* parent = nullptr);

    // Past this many ranges the grid would be hundreds of buttons: the ranges become one list.
    static constexpr std::size_t kMaxButtons = 32;

    void setCurrentValue(std::uint8_t value);
    std::uint8_t currentValue() const { return currentValue_; }
    const std::vector<ValueRangeButton*>& buttons() const { return buttons_; }
    // The list that stands for the grid past kMaxButtons ranges; null otherwise.
    QComboBox* list() const { return list_; }

    static bool contains(const Range& range, std::uint8_t value);
    // The middle of the range, rounded down, computed without overflow.
    static std::uint8_t chosenValue(const Range& range);
    // The meaning up to the first " · " (blank, middle dot, blank).
    static QString faceText(const QString& meaning);

private:
    std::vector<Range> ranges_;
    std::uint8_t currentValue_;
    std::function<void(std::uint8_t)> onSelect_;
    std::vector<ValueRangeButton*> buttons_;
    QComboBox* list_ = nullptr;
};

}  // namespace velumbra
