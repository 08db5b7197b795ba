#pragma once
// Eight DMX terms explained in plain language for operators new to DMX, and the views that show
// them: a question-mark badge with a popover, a label followed by a badge, an expandable
// "Why does this matter?" section and a glossary sheet of every term.

#include "ui/brand_palette.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace velumbra {

enum class DMXHelpTopic { dmxAddress, channel, profile, universe, gammaCorrection, dimmerCurve, safetyBlanking, channelRange };

namespace DMXHelp {

// The eight topics in declaration order.
const std::array<DMXHelpTopic, 8>& allCases();
// The case name, also the topic's id.
std::string_view rawValue(DMXHelpTopic topic);
// Exactly one of the eight raw values, case-sensitive and untrimmed.
std::optional<DMXHelpTopic> fromRawValue(std::string_view text);
std::string_view title(DMXHelpTopic topic);
// A symbol name of the icon table.
std::string_view icon(DMXHelpTopic topic);
std::string_view explanation(DMXHelpTopic topic);
// Think: "..." for six of the eight topics.
std::optional<std::string_view> analogy(DMXHelpTopic topic);

}  // namespace DMXHelp

// The explanation of one topic as the badge's popover shows it; 280 wide, as tall as it needs.
class DMXHelpPopover : public QWidget {
    Q_OBJECT
public:
    explicit DMXHelpPopover(DMXHelpTopic topic, QWidget* parent = nullptr);
    DMXHelpTopic topic() const { return topic_; }
    // Null for a topic without an analogy.
    QWidget* analogyBox() const { return analogyBox_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DMXHelpTopic topic_;
    QWidget* analogyBox_ = nullptr;
};

// A question-mark button that opens the topic's popover; each press inverts isShowingHelp.
class DMXHelpBadge : public QAbstractButton {
    Q_OBJECT
public:
    enum class BadgeStyle { inline_, standalone };

    DMXHelpBadge(DMXHelpTopic topic, BadgeStyle style, QWidget* parent = nullptr);
    ~DMXHelpBadge() override;

    DMXHelpTopic topic() const { return topic_; }
    BadgeStyle badgeStyle() const { return style_; }
    bool isShowingHelp() const { return showingHelp_; }
    // The open popover window (a Qt::Popup), null while closed.
    QWidget* popover() const { return popover_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setShowingHelp(bool showing);

    DMXHelpTopic topic_;
    BadgeStyle style_;
    bool showingHelp_ = false;
    QPointer<QWidget> popover_;
};

// A text followed by an inline badge.
class LabelWithHelp : public QWidget {
    Q_OBJECT
public:
    LabelWithHelp(const QString& text, DMXHelpTopic topic, const QFont& font, const QColor& color,
                  QWidget* parent = nullptr);
    QLabel* label() const { return label_; }
    DMXHelpBadge* badge() const { return badge_; }

private:
    QLabel* label_ = nullptr;
    DMXHelpBadge* badge_ = nullptr;
};

// A "Why does this matter?" link that unfolds the topic's explanation.
class DMXHelpSection : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double expansion READ expansion WRITE setExpansion)
public:
    DMXHelpSection(DMXHelpTopic topic, std::optional<QString> title = std::nullopt, bool expanded = false,
                   QWidget* parent = nullptr);

    QString title() const;
    bool isExpanded() const { return expanded_; }
    QAbstractButton* header() const { return header_; }
    // Null while folded.
    QWidget* body() const { return body_; }

    double expansion() const { return expansion_; }
    void setExpansion(double value);

private:
    void toggle();
    void buildBody();

    DMXHelpTopic topic_;
    std::optional<QString> title_;
    bool expanded_ = false;
    double expansion_ = 0;
    QAbstractButton* header_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

// The card of one topic in the glossary.
class GlossaryEntry : public QWidget {
    Q_OBJECT
public:
    explicit GlossaryEntry(DMXHelpTopic topic, QWidget* parent = nullptr);
    DMXHelpTopic topic() const { return topic_; }
    QLabel* analogyLabel() const { return analogy_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DMXHelpTopic topic_;
    QLabel* analogy_ = nullptr;
};

// Every topic on one 420 x 500 sheet; the cards are built as they scroll into view.
class DMXGlossarySheet : public QWidget {
    Q_OBJECT
public:
    explicit DMXGlossarySheet(std::function<void()> dismiss, QWidget* parent = nullptr);

    // The cards built so far, in order.
    std::vector<GlossaryEntry*> entries() const;
    QAbstractButton* closeButton() const { return closeButton_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildVisibleEntries();

    std::function<void()> dismiss_;
    QAbstractButton* closeButton_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    std::vector<GlossaryEntry*> entries_;
};

}  // namespace velumbra
