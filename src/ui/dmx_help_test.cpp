// The DMX help topics and their views: texts, analogies, the badge's popover, the expandable
// section and the glossary's cards.

#include "ui/dmx_help.h"

#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// The three rejected strings each break one rule: a capital letter, a trailing space and the empty
// string. The loop then proves that the two lookups are inverses for every topic, so changing a
// raw value in only one direction fails here.
TEST(DMXHelpTopicTest, RawValuesTitlesAndAnalogies) {
    EXPECT_EQ(DMXHelp::fromRawValue("universe"), DMXHelpTopic::universe);
    for (const char* text : {"Universe", "universe ", ""})
        EXPECT_EQ(DMXHelp::fromRawValue(text), std::nullopt) << text;
    for (DMXHelpTopic topic : DMXHelp::allCases())
        EXPECT_EQ(DMXHelp::fromRawValue(DMXHelp::rawValue(topic)), topic);

    // The sizes count bytes, not visible characters. Here `Think: "` gives 8, the quoted text 27
    // and the closing quote 1, which makes 36. Typographic quotes take 3 bytes each in UTF-8 and
    // would give 40, so these checks also pin the plain ASCII quotes.
    EXPECT_EQ(DMXHelp::analogy(DMXHelpTopic::dmxAddress), "Think: \"Light #1 lives at address 1\"");
    EXPECT_EQ(DMXHelp::analogy(DMXHelpTopic::dmxAddress)->size(), 36u);
    EXPECT_EQ(DMXHelp::analogy(DMXHelpTopic::channelRange)->size(), 49u);
    EXPECT_EQ(DMXHelp::analogy(DMXHelpTopic::gammaCorrection), std::nullopt);
    EXPECT_EQ(DMXHelp::analogy(DMXHelpTopic::dimmerCurve), std::nullopt);
    EXPECT_EQ(DMXHelp::explanation(DMXHelpTopic::channel).size(), 155u);
}

class DMXHelpViewTest : public ViewTest {
protected:
    // Runs the queued work that a press leaves behind. processEvents() alone does not carry out
    // deleteLater() requests posted at this level, so they are flushed by type; otherwise a closed
    // popover or folded body could still be found. Four rounds let work posted by one round run in
    // the next.
    static void settle() {
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
};

TEST_F(DMXHelpViewTest, PopoverShowsTheAnalogyBoxOnlyWhenThereIsOne) {
    DMXHelpPopover range(DMXHelpTopic::channelRange);
    ASSERT_NE(range.analogyBox(), nullptr);
    EXPECT_EQ(range.analogyBox()->findChild<QLabel*>("analogy")->text(),
              "Think: \"Address 10 + 4 channels = 10, 11, 12, 13\"");
    testing::snapshotView(range, "velumbra_dmx_help_popover_analogy");
    auto* explanation = range.findChild<QLabel*>("explanation");
    // Compares the label's real height with the height its wrapped text needs at that width, so a
    // clipped last line fails.
    EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width()));

    // The longest explanation wraps inside the fixed width: taller, never wider.
    DMXHelpPopover gamma(DMXHelpTopic::gammaCorrection);
    DMXHelpPopover channel(DMXHelpTopic::channel);
    EXPECT_EQ(gamma.analogyBox(), nullptr);
    EXPECT_EQ(gamma.findChild<QLabel*>("analogy"), nullptr);
    // A widget that was never shown keeps a default size. adjustSize() applies the size hint, so
    // the width and height checks below measure the popover itself.
    channel.adjustSize();
    EXPECT_EQ(channel.width(), 280);
    EXPECT_GE(channel.height(), channel.layout()->heightForWidth(280));
    EXPECT_TRUE(channel.findChild<QLabel*>("explanation")->wordWrap());
    testing::snapshotView(gamma, "velumbra_dmx_help_popover_plain");
}

TEST_F(DMXHelpViewTest, BadgePressesToggleThePopoverAndAClosedPopupClearsTheFlag) {
    QWidget host;
    host.resize(300, 100);
    // Declared after its parent, so it is destroyed first and detaches itself; in the other order
    // the host would try to delete an object on the stack.
    LabelWithHelp label(QStringLiteral("Universe"), DMXHelpTopic::universe, themeFont(FontToken::body),
                        themeColor(ColorToken::textPrimary), &host);
    host.show();
    DMXHelpBadge* badge = label.badge();
    EXPECT_EQ(badge->badgeStyle(), DMXHelpBadge::BadgeStyle::inline_);
    EXPECT_TRUE(badge->text().isEmpty());
    EXPECT_FALSE(badge->isShowingHelp());

    badge->click();
    settle();
    ASSERT_TRUE(badge->isShowingHelp());
    ASSERT_NE(badge->popover(), nullptr);
    EXPECT_TRUE(badge->popover()->isVisible());
    // popover() is the outer popup window; the topic's view is looked up among its descendants.
    EXPECT_EQ(badge->popover()->findChild<DMXHelpPopover*>()->topic(), DMXHelpTopic::universe);

    // A press while open inverts the flag: closed.
    badge->click();
    settle();
    EXPECT_FALSE(badge->isShowingHelp());
    EXPECT_EQ(badge->popover(), nullptr);

    // The platform closing the popup (a click outside) writes false.
    badge->click();
    settle();
    ASSERT_NE(badge->popover(), nullptr);
    // Closes the window without pressing the badge. If the flag stayed true, the next press would
    // invert it to false and open nothing.
    badge->popover()->close();
    settle();
    EXPECT_FALSE(badge->isShowingHelp());

    DMXHelpBadge standalone(DMXHelpTopic::profile, DMXHelpBadge::BadgeStyle::standalone);
    EXPECT_EQ(standalone.text(), "Help");
    EXPECT_GT(standalone.sizeHint().width(), badge->sizeHint().width());
}

TEST_F(DMXHelpViewTest, SectionTitleAndBodyFollowThePresses) {
    DMXHelpSection plain(DMXHelpTopic::gammaCorrection);
    EXPECT_EQ(plain.title(), "Why does this matter?");
    EXPECT_EQ(plain.body(), nullptr);
    plain.header()->click();
    settle();
    ASSERT_TRUE(plain.isExpanded());
    ASSERT_NE(plain.body(), nullptr);
    EXPECT_EQ(plain.body()->findChild<QLabel*>("analogy"), nullptr);
    plain.header()->click();
    settle();
    EXPECT_FALSE(plain.isExpanded());
    EXPECT_EQ(plain.body(), nullptr);

    // With expanded passed as true, the body has to exist when the constructor returns, so no
    // settle() comes before the check.
    DMXHelpSection titled(DMXHelpTopic::universe, QStringLiteral("What is a universe?"), true);
    EXPECT_EQ(titled.title(), "What is a universe?");
    ASSERT_NE(titled.body(), nullptr);
    EXPECT_NE(titled.body()->findChild<QLabel*>("analogy"), nullptr);
    testing::snapshotView(titled, "velumbra_dmx_help_section_open", QSize(320, titled.heightForWidth(320)));
}

TEST_F(DMXHelpViewTest, GlossaryBuildsItsEightCardsInOrderAsTheyScrollIn) {
    int dismissed = 0;
    DMXGlossarySheet sheet([&] { ++dismissed; });
    EXPECT_EQ(sheet.size(), QSize(420, 500));
    sheet.show();
    settle();
    const std::size_t first = sheet.entries().size();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 8u);
    QScrollBar* bar = sheet.scrollArea()->verticalScrollBar();
    // Building more cards lengthens the content and raises the bar's maximum, so one jump to the
    // end may not reach the last card. The limit of 10 ends the loop if building stalls, and the
    // title comparison then fails.
    for (int i = 0; i < 10 && sheet.entries().size() < 8; ++i) {
        bar->setValue(bar->maximum());
        settle();
    }
    std::vector<QString> titles;
    for (GlossaryEntry* entry : sheet.entries())
        titles.push_back(entry->findChild<QLabel*>("title")->text());
    EXPECT_EQ(titles, (std::vector<QString>{"DMX Address", "Channel", "Profile", "Universe", "Gamma Correction",
                                            "Dimmer Curve", "Safety Blanking", "Channel Range"}));
    // Indexes follow declaration order: 4 is gammaCorrection, which has no analogy, and 3 is
    // universe, which has one.
    EXPECT_EQ(sheet.entries()[4]->analogyLabel(), nullptr);
    EXPECT_NE(sheet.entries()[3]->analogyLabel(), nullptr);
    bar->setValue(0);
    testing::snapshotView(sheet, "velumbra_dmx_glossary");
    sheet.closeButton()->click();
    EXPECT_EQ(dismissed, 1);
}

}  // namespace
}  // namespace velumbra
