#pragma once
// The user's round avatar: the photo (fetched by the shared remote image loader) cropped into
// the circle, or the initial on the accent-tinted circle while it loads, when it fails and
// without a photo URL.

#include "cloud/auth/auth_types.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace velumbra {

class AccountAvatarView : public QWidget {
    Q_OBJECT
public:
    enum class Outline { always, withPhotoURL };

    AccountAvatarView(int diameter, int letterPointSize, Outline outline, QWidget* parent = nullptr);

    // Shows `user` (none: "?"); starts a fetch when the photo URL changed.
    void setUser(const std::optional<User>& user);

    QString letter() const { return letter_; }
    bool showsPhoto() const { return !photo_.isNull(); }
    bool isOutlined() const;
    QSize sizeHint() const override { return {diameter_, diameter_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int diameter_;
    int letterPointSize_;
    Outline outline_;
    QString letter_ = QStringLiteral("?");
    std::optional<QUrl> photoURL_;
    QImage photo_;
    // Answers for an older URL are dropped.
    int fetch_ = 0;
};

}  // namespace velumbra
