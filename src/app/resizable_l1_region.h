#pragma once
// The expanded first-level drawer: its content at the drawer's width, and a handle on the
// trailing edge that drags the width. While dragging the width follows the pointer without
// animation; the stored width is written once, when the drag ends.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace velumbra {

class ResizableL1Region : public QWidget {
    Q_OBJECT
public:
    static constexpr int handleWidth = 10;
    static constexpr int dividerWidth = 1;

    // `committedWidth` reads the stored width, `commit` writes it.
    ResizableL1Region(std::function<double()> committedWidth, std::function<void(double)> commit,
                      QWidget* parent = nullptr);

    void setContent(QWidget* content);
    // Gives up the content without deleting it (it moves to another host).
    void releaseContent() { content_ = nullptr; }
    QWidget* content() const { return content_; }
    void setBounds(double minWidth, double maxWidth);
    double minWidth() const { return minWidth_; }
    double maxWidth() const { return maxWidth_; }

    double effectiveWidth() const;
    // The whole region: content and divider.
    int regionWidth() const;
    std::optional<double> liveWidth() const { return liveWidth_; }
    std::optional<double> dragStartWidth() const { return dragStartWidth_; }

    // The drag, by its horizontal translation in points.
    void dragChanged(double translation);
    void dragEnded();

    QWidget* handle() const { return handle_; }

Q_SIGNALS:
    // The effective width changed (a drag step): the container lays out again.
    void widthChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<double()> committedWidth_;
    std::function<void(double)> commit_;
    double minWidth_ = 0;
    double maxWidth_ = 1e9;
    std::optional<double> liveWidth_;
    std::optional<double> dragStartWidth_;
    QPointer<QWidget> content_;
    QWidget* handle_ = nullptr;
};

}  // namespace velumbra
