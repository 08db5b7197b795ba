/*
 * Checks the section heading and the card around it by building each widget directly. The heading
 * is read back through its getters and then painted into an image whose pixels are searched; the
 * card is filled with two rows, checked for margins and row order, and handed to snapshotView.
 */
#include "ui/section_header.h"

#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace velumbra {
namespace {

class SectionHeaderTest : public ViewTest {};

TEST_F(SectionHeaderTest, ShowsTheTitleUpperCasedInTertiaryText) {
    SectionHeader header("Error Reporting");
    EXPECT_EQ(header.title(), QLatin1String("Error Reporting"));
    EXPECT_EQ(header.displayedText(), QLatin1String("ERROR REPORTING"));
    header.resize(header.sizeHint());
    const QImage image = header.grab().toImage();
    // Some pixel carries the text colour.
    bool found = false;
    // Both loops stop at the first match. rgb() leaves alpha out, so the alpha test is what
    // rejects translucent pixels.
    for (int y = 0; y < image.height() && !found; ++y)
        for (int x = 0; x < image.width() && !found; ++x)
            found = image.pixelColor(x, y).alpha() == 255 &&
                    image.pixelColor(x, y).rgb() == themeColor(ColorToken::textTertiary).rgb();
    EXPECT_TRUE(found);
}

TEST_F(SectionHeaderTest, SettingsSectionSnapshot) {
    SettingsSection section("Logging");
    auto* toggle = new QCheckBox("Enable persistent logging");
    auto* hint = new QLabel("Saves logs to disk for debugging. Export logs to share with developers.");
    hint->setFont(themeFont(FontToken::caption));
    section.contentLayout()->addWidget(toggle);
    section.contentLayout()->addWidget(hint);
    EXPECT_EQ(section.contentLayout()->contentsMargins(), QMargins(12, 12, 12, 12));
    EXPECT_EQ(section.contentLayout()->itemAt(0)->widget(), section.header());
    // expandedTo takes the larger value per dimension: the width is at least 420, and the 0 lets
    // the size hint decide the height.
    testing::snapshotView(section, "velumbra_settings_section", QSize(420, 0).expandedTo(section.sizeHint()));
}

}  // namespace
}  // namespace velumbra
