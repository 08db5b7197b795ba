#pragma once
// A row of mutually exclusive segments (the platform's segmented picker). Clicking a segment
// asks for it (segmentRequested); the owner decides and calls setCurrentIndex, so a picker
// bound to a model keeps showing the model's value when the owner refuses a change.

#include <QStringList>
#include <QWidget>

class QLineEdit;

namespace velumbra {

class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QStringList segments, QWidget* parent = nullptr);

    int currentIndex() const { return current_; }
    void setCurrentIndex(int index);
    QStringList segments() const { return segments_; }
    // The segment's rectangle (tests click it).
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    // Room for every label at its own width (segments then take each label's share).
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void segmentRequested(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QStringList segments_;
    int current_ = 0;
};

// Gives a line edit the plain field look: no frame, 8 by 4 pixel inset, the tinted field colour
// and corners of radius 6; follows the appearance.
void applyFieldStyle(QLineEdit* field);

}  // namespace velumbra
