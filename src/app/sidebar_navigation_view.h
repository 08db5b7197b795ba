#pragma once
// The icon rail along the window's left edge: the assistant toggle, one button per navigation
// section, the shortcut-overlay toggle and the account slot. Everything it shows follows the
// application state, so a change made elsewhere (a shortcut, the bridge) shows at once.

#include "state/navigation.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

namespace velumbra {

class AppState;
class AuthManager;
class UserDefaults;
class ViewFactories;

struct SidebarSectionInfo {
    QString label;
    QString symbol;
    bool alwaysHiddenFromRail = false;
    bool dimmedWithoutFixtures = false;
};
const SidebarSectionInfo& sidebarSectionInfo(SidebarSection section);

// One 48 x 38 rail button: an accent bar and a tinted square when active, 40 % opacity when dimmed.
class SidebarIconButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(double hoverAmount READ hoverAmount WRITE setHoverAmount)
public:
    SidebarIconButton(QString icon, QString label, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return active_; }
    void setActiveColor(QColor color);
    void setDimmed(bool dimmed);
    bool isDimmed() const { return dimmed_; }
    bool isHovered() const { return hovered_; }
    // 0 to 1: how far the hover tint has faded in (0.14 s, ease in and out).
    double hoverAmount() const { return hoverAmount_; }
    void setHoverAmount(double amount);
    QString iconName() const { return icon_; }

    QSize sizeHint() const override { return {48, 38}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString icon_;
    QColor activeColor_;
    bool active_ = false;
    bool dimmed_ = false;
    bool hovered_ = false;
    double hoverAmount_ = 0;
    void animateHover();
};

class SidebarNavigationView : public QWidget {
    Q_OBJECT
public:
    // The user default naming the developer account whose e-mail address shows "Test".
    static constexpr const char* developerAccountKey = "developerAccountEmail";
    static constexpr int railWidth = 48;

    // Null auth: AuthManager::shared(); null defaults: UserDefaults::standard().
    // The account button comes from `factories` (none: the shared registry).
    SidebarNavigationView(AppState& state, std::shared_ptr<AuthManager> auth = nullptr, UserDefaults* defaults = nullptr,
                          QWidget* parent = nullptr, ViewFactories* factories = nullptr);
    ~SidebarNavigationView() override;

    // The sections with a button now, in rail order.
    std::vector<SidebarSection> visibleSections() const;
    // The button of a section shown in the rail; null for the others.
    SidebarIconButton* sectionButton(SidebarSection section) const;
    SidebarIconButton* assistantButton() const { return assistant_; }
    SidebarIconButton* helpButton() const { return help_; }
    // The registered account button in its slot (null when none registered).
    QWidget* accountButton() const { return accountButton_; }

    // Whether the signed-in user is the configured developer account (the user's e-mail address,
    // when the sign-in gives one, compared exactly).
    bool isDeveloperAccount() const;

    // Reads the state again (called on every change of it).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& state_;
    std::shared_ptr<AuthManager> auth_;
    UserDefaults& defaults_;
    SidebarIconButton* assistant_ = nullptr;
    SidebarIconButton* help_ = nullptr;
    QWidget* accountButton_ = nullptr;
    QWidget* sectionBox_ = nullptr;
    std::map<SidebarSection, SidebarIconButton*> sectionButtons_;
};

}  // namespace velumbra
