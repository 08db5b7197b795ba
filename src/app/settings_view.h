#pragma once
// The settings window: one scrolling column of cards (account, appearance, the assistant's key,
// sync, MIDI, start-up restore, the logging and diagnostics slots, About). Other subsystems'
// cards come through the view factories' settings slots; an empty slot shows nothing.

#include <QAbstractButton>
#include <QWidget>

#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;
class QScrollArea;

namespace velumbra {

class AppState;
class AuthManager;
class SegmentedControl;
class SwitchToggle;
class ThemedLabel;
class ViewFactories;
enum class SettingsSectionKind;

// A row that opens a link: the label, space, and the symbol at the end; the whole row clicks.
class SettingsLinkRow : public QAbstractButton {
    Q_OBJECT
public:
    SettingsLinkRow(const QString& title, const QString& symbol, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
};

class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 820;
    // On a short screen the window is as tall as the screen leaves room for (its content
    // scrolls), never shorter than this.
    static constexpr int kMinHeight = 360;
    // Room kept for the title bar before the window system has added it.
    static constexpr int kTitleReserve = 40;

    // `factories`: none for the shared registry.
    SettingsView(AppState& state, std::shared_ptr<AuthManager> auth, ViewFactories* factories = nullptr,
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    // "<version> (<build>)", "?" for a missing part.
    static QString versionText(const std::optional<QString>& version, const std::optional<QString>& build);
    // "Connected" for synced, "Not synced" for every other state.
    static QString syncStatusText(int syncStatusKind);
    // The build number of this binary; none until the build supplies one.
    static std::optional<QString> buildNumber();

    QScrollArea* scrollArea() const { return scroll_; }
    // The slot's view (null when nothing is registered for it).
    QWidget* section(SettingsSectionKind kind) const;
    SegmentedControl* themePicker() const { return theme_; }
    QLineEdit* keyField() const { return keyField_; }
    QPushButton* showKeyButton() const { return showKey_; }
    QPushButton* saveKeyButton() const { return saveKey_; }
    // The key card's note under the button (empty while hidden).
    QString keyNote() const;
    ThemedLabel* syncStatusLabel() const { return syncStatus_; }
    SwitchToggle* midiSwitch() const { return midiSwitch_; }
    ThemedLabel* midiDeviceCount() const { return midiDevices_; }
    SwitchToggle* autoRestoreSwitch() const { return autoRestore_; }
    ThemedLabel* versionLabel() const { return version_; }
    SettingsLinkRow* supportRow() const { return support_; }
    SettingsLinkRow* privacyRow() const { return privacy_; }
    SettingsLinkRow* termsRow() const { return terms_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Its frame, title bar included, on its screen: shorter when the screen is short.
    void fitOnScreen();
    void refresh();
    void saveKey();
    void setKeyNote(const QString& text, bool isError);

    AppState& state_;
    std::shared_ptr<AuthManager> auth_;
    QScrollArea* scroll_ = nullptr;
    QWidget* sections_[4] = {};
    SegmentedControl* theme_ = nullptr;
    QLineEdit* keyField_ = nullptr;
    QPushButton* showKey_ = nullptr;
    QPushButton* saveKey_ = nullptr;
    ThemedLabel* keyNote_ = nullptr;
    ThemedLabel* syncStatus_ = nullptr;
    SwitchToggle* midiSwitch_ = nullptr;
    ThemedLabel* midiDevices_ = nullptr;
    SwitchToggle* autoRestore_ = nullptr;
    ThemedLabel* version_ = nullptr;
    SettingsLinkRow* support_ = nullptr;
    SettingsLinkRow* privacy_ = nullptr;
    SettingsLinkRow* terms_ = nullptr;
};

}  // namespace velumbra
