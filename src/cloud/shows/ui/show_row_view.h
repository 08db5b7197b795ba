#pragma once
// One of the user's shows in the show list: its icon, name, the user's role, the member count,
// when it was created and last edited; a click makes it current (through `onSelect`). The role
// badge is the capsule label of a collaborator role, shared by the rows of shows and sharing.

#include "cloud/model/user_records.h"
#include "ui/brand_palette.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace velumbra {

class ThemedLabel;

class RoleBadge : public QWidget {
    Q_OBJECT
public:
    explicit RoleBadge(CollaboratorRole role, QWidget* parent = nullptr);
    CollaboratorRole role() const { return role_; }
    QString text() const;
    QColor textColor() const;
    QColor background() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CollaboratorRole role_;
};

// A filled circle with a symbol centred on it (the rows' show and invitation icons).
class CircleSymbolView : public QWidget {
    Q_OBJECT
public:
    CircleSymbolView(const QString& symbol, int diameter, int symbolSize, QWidget* parent = nullptr);
    void setColors(std::function<QColor()> fill, std::function<QColor()> symbol);
    QSize sizeHint() const override { return QSize(diameter_, diameter_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int diameter_;
    int symbolSize_;
    std::function<QColor()> fill_;
    std::function<QColor()> symbolColor_;
};

class ShowRowView : public QWidget {
    Q_OBJECT
public:
    // `userId` is the signed-in user's (none when nobody is); `now` stamps the edit phrase.
    ShowRowView(FirestoreShow show, bool isSelected, std::function<void()> onSelect,
                std::optional<std::string> userId, double now, QWidget* parent = nullptr);

    const FirestoreShow& show() const { return show_; }
    bool isSelected() const { return isSelected_; }
    bool isHovered() const { return isHovered_; }
    QColor fillColor() const;
    QColor borderColor() const;
    // Null when the user has no role in the show.
    RoleBadge* roleBadge() const { return badge_; }
    QString memberText() const;
    QString createdText() const;
    QString editedText() const;
    bool showsCheckmark() const { return check_ != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    FirestoreShow show_;
    bool isSelected_;
    std::function<void()> onSelect_;
    bool isHovered_ = false;
    bool pressed_ = false;
    RoleBadge* badge_ = nullptr;
    ThemedLabel* members_ = nullptr;
    QLabel* created_ = nullptr;
    QLabel* edited_ = nullptr;
    QWidget* check_ = nullptr;
};

}  // namespace velumbra
