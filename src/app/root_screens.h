#pragma once
// The small screens and toolbar items of the root view: the launch's loading view, the view
// shown while a user's shows are restored, the degraded-sync banner, the guest pill and the
// show switcher with its two popovers.

#include "cloud/model/user_records.h"
#include "ui/plain_button.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace velumbra {

class AppState;
class ShowListView;
class UpgradeAccountSheet;

// The symbol over the product's name and a small spinner on the brand background.
class LoadingView : public QWidget {
    Q_OBJECT
public:
    explicit LoadingView(int iconSize, QWidget* parent = nullptr);
    int iconSize() const { return iconSize_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int iconSize_;
};

// "Loading Show" under the masks while the signed-in user's shows and preferred show load.
class ShowRestorationLoadingView : public QWidget {
    Q_OBJECT
public:
    explicit ShowRestorationLoadingView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Signed in, but real-time sync could not connect: the notice and its "Sign Out".
class RealtimeSyncDegradedBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Cloud sync unavailable";
    static constexpr const char* kMessage =
        "You're signed in, but real-time sync couldn't connect, so your shows can't load and changes won't sync "
        "across devices. Try signing out and back in, or update to the latest version.";

    explicit RealtimeSyncDegradedBanner(std::function<void()> signOut, QWidget* parent = nullptr);
    QAbstractButton* signOutButton() const { return signOut_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* signOut_ = nullptr;
};

// A plain button on a filled capsule (a circle when it has no text), padded 8 × 4 (4 × 4 for a
// symbol alone); an optional trailing symbol ("chevron.down").
class CapsuleButton : public PlainButton {
    Q_OBJECT
public:
    CapsuleButton(const QString& text, const QString& symbol, int symbolSize, ColorToken color, ColorToken fill,
                  double fillOpacity, QWidget* parent = nullptr);
    void setTrailingSymbol(const QString& symbol, int size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize padding() const;
    int symbolSize_;
    ColorToken fill_;
    double fillOpacity_;
    QString trailing_;
    int trailingSize_ = 0;
};

// "Guest — Save Your Work": offers the upgrade sheet (fresh, empty fields, each time).
class GuestAccountPill : public CapsuleButton {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Guest — Save Your Work";
    static constexpr const char* kHelp =
        "You're using a guest account. Sign up to keep your work and sync across devices.";

    explicit GuestAccountPill(QWidget* parent = nullptr);
    UpgradeAccountSheet* upgradeSheet() const;
    void presentUpgrade();

private:
    QPointer<UpgradeAccountSheet> upgrade_;
};

// The current show's name (opening the show list, 500 × 400) and a gear (opening the show's
// settings), each in a popup below it.
class ShowSwitcherButton : public QWidget {
    Q_OBJECT
public:
    ShowSwitcherButton(AppState& state, std::function<QWidget*(QWidget* parent)> makeShowList,
                       QWidget* parent = nullptr);

    // The show it names and whose settings it opens.
    void setShow(const FirestoreShow& show);
    const FirestoreShow& show() const { return show_; }
    CapsuleButton* nameButton() const { return name_; }
    CapsuleButton* settingsButton() const { return settings_; }
    QWidget* showListPopover() const { return listPopover_.data(); }
    QWidget* settingsPopover() const { return settingsPopover_.data(); }

    void openShowList();
    void openSettings();

private:
    QWidget* popoverBelow(QWidget* anchor, QWidget* content, QSize fixedSize);

    AppState& state_;
    std::function<QWidget*(QWidget*)> makeShowList_;
    FirestoreShow show_;
    CapsuleButton* name_ = nullptr;
    CapsuleButton* settings_ = nullptr;
    QPointer<QWidget> listPopover_;
    QPointer<QWidget> settingsPopover_;
};

}  // namespace velumbra
