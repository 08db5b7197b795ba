#pragma once
// The heading of a settings section, and the section card it sits in.

#include "ui/brand_palette.h"

#include <QString>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QVBoxLayout;

namespace velumbra {

class SwitchToggle;
class ThemedLabel;

// The title upper-cased, in the captionStrong font and textTertiary, tracked by 1 pixel.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SectionHeader(const QString& title, QWidget* parent = nullptr);

    QString title() const { return title_; }
    QString displayedText() const { return title_.toUpper(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font_;
    QString title_;
};

// A settings section: a vertical stack (spacing 12, margins 12) headed by a SectionHeader,
// on the surfaceSecondary fill with corners of radius 8. Add rows to contentLayout().
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString& title, QWidget* parent = nullptr);

    SectionHeader* header() const { return header_; }
    QVBoxLayout* contentLayout() const { return layout_; }

    // Adds a row of `title` (body) over a wrapped `hint` (caption, secondary) with a switch at its
    // trailing side, showing `on`; the switch is named by the title.
    static SwitchToggle* addSwitchRow(QBoxLayout* into, const QString& title, const QString& hint, bool on);

    static constexpr int kPadding = 12;
    static constexpr int kSpacing = 12;
    static constexpr double kCornerRadius = 8.0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SectionHeader* header_;
    QVBoxLayout* layout_;
};

// The section of a logger that uploads in the background: its switch row and, while on, a rule,
// the last failed upload (with a rule of its own) and how many entries went out since launch.
// Subclasses connect their logger and pass its state to showLoggerState().
class LoggerSettingsSection : public SettingsSection {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        QString switchTitle;
        QString hint;
        QString countCaption;
    };
    struct Look {
        int warningSymbolSize = 14;
        ColorToken ruleColor = ColorToken::divider;
    };
    LoggerSettingsSection(const Texts& texts, const Look& look, bool on, QWidget* parent = nullptr);

    SwitchToggle* enableSwitch() const { return switch_; }
    // Shown while the logger is on.
    QWidget* detailsPanel() const { return details_; }
    // The failure row with its second rule, or null while hidden.
    QWidget* errorRow() const;
    QString errorText() const;
    QString countText() const;

protected:
    void showLoggerState(bool enabled, const std::optional<QString>& lastError, long count);

private:
    SwitchToggle* switch_ = nullptr;
    QWidget* details_ = nullptr;
    QWidget* errorRow_ = nullptr;
    ThemedLabel* errorLabel_ = nullptr;
    ThemedLabel* countValue_ = nullptr;
};

}  // namespace velumbra
