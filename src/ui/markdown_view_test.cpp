// The markdown view's block parser rule by rule, and the view drawing the blocks with their
// inline styles and markers.

#include "ui/markdown_view.h"

#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// A compact spelling of blocks: "H2:text", "P:text", "UL[a|b]", "OL[a|b]", "T[h|h]/[c|c]", "Q:text", "HR".
QString describeBlocks(const std::vector<MarkdownBlock>& blocks) {
    // Adds one piece per block and joins them with " ; " at the end, so a document without blocks
    // spells the empty string, which the "empty" and "only blanks" cases expect.
    QStringList out;
    for (const MarkdownBlock& b : blocks) {
        switch (b.kind) {
        case MarkdownBlock::Kind::heading: out << QStringLiteral("H%1:%2").arg(b.level).arg(b.text); break;
        case MarkdownBlock::Kind::paragraph: out << QStringLiteral("P:") + b.text; break;
        case MarkdownBlock::Kind::bulletList: out << QStringLiteral("UL[") + b.items.join(u'|') + QChar(u']'); break;
        case MarkdownBlock::Kind::orderedList: out << QStringLiteral("OL[") + b.items.join(u'|') + QChar(u']'); break;
        case MarkdownBlock::Kind::blockQuote: out << QStringLiteral("Q:") + b.text; break;
        case MarkdownBlock::Kind::rule: out << QStringLiteral("HR"); break;
        case MarkdownBlock::Kind::table: {
            // Rows keep their own cell counts, so uneven ones spell as "T[A|B]/[1]/[1|2|3]". A row
            // with one empty cell and a row with no cells both spell "[]"; the helper test below
            // pins that a lone bar gives one empty cell.
            QString t = QStringLiteral("T[") + b.header.join(u'|') + QChar(u']');
            for (const QStringList& row : b.rows)
                t += QStringLiteral("/[") + row.join(u'|') + QChar(u']');
            out << t;
            break;
        }
        }
    }
    return out.join(QStringLiteral(" ; "));
}

struct ParseCase {
    const char* name;
    const char* input;
    const char* expected;
};

TEST(MarkdownParser, EachRuleAndItsEdges) {
    // Many rows pin near misses, which fall back to a paragraph with their text intact. In an open
    // list, a line that starts no new item of that list joins the current item: "- a\n1. b" gives
    // the single bullet "a 1. b". Lines joined inside a block are parted by one space, hence "P:|
    // A | B | | 1 | 2 |" for a table that lacks its separator line.
    const ParseCase cases[] = {
        {"empty", "", ""},
        {"only blanks", "  \t\n \n\t", ""},
        {"heading levels 1 to 6", "# One\n###### Six", "H1:One ; H6:Six"},
        {"seven hashes", "####### Seven", "P:####### Seven"},
        {"no space after the run", "#Title", "P:#Title"},
        {"tab after the run", "#\tTitle", "P:#\tTitle"},
        {"bare run", "###", "P:###"},
        {"hashes after the text stay", "## Title ##", "H2:Title ##"},
        {"rules", "---\n***", "HR ; HR"},
        {"four hyphens, underscores, two asterisks", "----\n\n___\n\n**", "P:---- ; P:___ ; P:**"},
        {"spaced hyphens are a bullet", "- - -", "UL[- -]"},
        {"paragraph then rule, never a heading", "Title\n---", "P:Title ; HR"},
        {"paragraphs split at an empty line", "one\ntwo\n\nthree", "P:one two ; P:three"},
        {"quote lines join", "> a\n> b", "Q:a b"},
        {"quote marker without space", ">a", "P:>a"},
        {"lone marker ends a quote", "> a\n>", "Q:a ; P:>"},
        {"bullet continues through a heading", "- item\n# Head", "UL[item # Head]"},
        {"empty line ends the bullet list", "- item\n\n# Head", "UL[item] ; H1:Head"},
        {"bullet continues through a number", "- a\n1. b", "UL[a 1. b]"},
        {"number continues through a bullet", "1. a\n- b", "OL[a - b]"},
        {"bullet continues through a table line", "- a\n| x |", "UL[a | x |]"},
        {"indented bullet, plus sign", "   * a\n+ b", "UL[a + b]"},
        {"plus sign alone", "+ b", "P:+ b"},
        {"numbers 3 and 7", "3. first\n7. second", "OL[first|second]"},
        {"number without space", "1.x", "P:1.x"},
        {"number and dot alone", "1.", "P:1."},
        {"parenthesis", "1) a", "P:1) a"},
        {"twenty digits", "12345678901234567890. a", "P:12345678901234567890. a"},
        {"other digits", "\u0661. a", "P:\u0661. a"},
        {"table", "| A | B |\n|---|---|\n| 1 | 2 |", "T[A|B]/[1|2]"},
        {"table without rows", "| A |\n| --- |\nafter", "T[A] ; P:after"},
        {"uneven rows", "| A | B |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |", "T[A|B]/[1]/[1|2|3]"},
        {"empty cells", "| H |\n|---|\n|\n||", "T[H]/[]/[]"},
        {"no separator", "| A | B |\n| 1 | 2 |", "P:| A | B | | 1 | 2 |"},
        {"colons without three hyphens", "| A |\n|:-:|\n| 1 |", "P:| A | |:-:| | 1 |"},
        {"bar as the last line", "text\n\n| A |", "P:text ; P:| A |"},
        {"CRLF reads like LF", "# Title\r\n\r\n- a\r\n- b\r\n", "H1:Title ; UL[a|b]"},
        {"non-breaking spaces trimmed", "\u00a0# Title\u00a0", "H1:Title"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeBlocks(markdown::parseBlocks(QString::fromUtf8(c.input))), QString::fromUtf8(c.expected));
    }
}

TEST(MarkdownParser, HelpersAnswerAsTheWalkUsesThem) {
    EXPECT_EQ(markdown::headingLevel(u"### x"), 3);
    EXPECT_EQ(markdown::headingLevel(u"#"), std::nullopt);
    const auto item = markdown::parseOrderedItem(u"42. answer");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->first, 42);
    EXPECT_EQ(item->second, "answer");
    // One above the largest signed 64-bit value, 9223372036854775807, so the number cannot be held
    // and the line is no list item.
    EXPECT_EQ(markdown::parseOrderedItem(u"9223372036854775808. x"), std::nullopt);
    EXPECT_EQ(markdown::splitTableRow(u"|"), QStringList{QString()});
    // The input is a \| b: a backslash does not escape the bar, so it stays in the first cell. The
    // outer bars are not required either.
    EXPECT_EQ(markdown::splitTableRow(u"a \\| b"), (QStringList{"a \\", "b"}));
    EXPECT_EQ(markdown::headingFont(1).pixelSize(), 18);
    EXPECT_EQ(markdown::headingFont(5).weight(), QFont::DemiBold);
}

class MarkdownViewTest : public ViewTest {};

TEST_F(MarkdownViewTest, DrawsInlineStylesWithoutMarkersAndNumbersItemsFromOne) {
    // The source numbers 3 and 7 must show as 1 and 2. The item text "1. inner" and the quote text
    // "# quoted" go through Qt's markdown reader themselves, which takes "1." and "#" as markers,
    // so just "inner" and "quoted" remain. One paragraph, two items and one quote make the four
    // labels.
    MarkdownView view(QStringLiteral("Some **bold** and `code` with [a link](https://example.org).\n\n"
                                     "3. 1. inner\n7. *second*\n\n> # quoted"));
    view.resize(400, 300);
    const auto labels = view.textLabels();
    ASSERT_EQ(labels.size(), 4);
    // The rich text holds the styles, the shown words never the markers.
    QTextDocument shown;
    shown.setHtml(labels[0]->text());
    EXPECT_EQ(shown.toPlainText(), "Some bold and code with a link.");
    // Either weight counts as strong, so the check does not hang on the exact number Qt writes.
    EXPECT_TRUE(labels[0]->text().contains("font-weight:700") || labels[0]->text().contains("font-weight:600"));
    EXPECT_TRUE(labels[0]->text().contains("https://example.org"));
    shown.setHtml(labels[1]->text());
    EXPECT_EQ(shown.toPlainText(), "inner");
    shown.setHtml(labels[3]->text());
    EXPECT_EQ(shown.toPlainText(), "quoted");
    QStringList markers;
    for (QLabel* label : view.findChildren<QLabel*>("listMarker"))
        markers << label->text();
    EXPECT_EQ(markers, (QStringList{"1.", "2."}));
}

TEST_F(MarkdownViewTest, ShowsBothInstructionFiles) {
    for (const char* name : {":/midi/generic-instructions.md", ":/midi/akai-mpd218-instructions.md"}) {
        SCOPED_TRACE(name);
        QFile file(QString::fromLatin1(name));
        // The ":/" paths are Qt resources, so the files must be built into the test binary. A
        // failed open ends the whole test, including the file still to come.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        MarkdownView view(text);
        EXPECT_EQ(view.blocks(), markdown::parseBlocks(text));
        EXPECT_GE(view.blocks().size(), 5u);
        testing::snapshotView(view, QStringLiteral("velumbra_markdown_") + QFileInfo(file).baseName(), QSize(520, 0));
    }
}

// Inside a scroll area only the blocks near the screen are built; scrolling down builds the rest
// in order, and then the labels show every text of the parse, with list numbers from one.
TEST_F(MarkdownViewTest, BuildsBlocksInOrderAsTheyScrollIn) {
    QString text;
    // A section writes one block of each of the seven kinds, 420 blocks in all. A single arg(i)
    // fills every %1 in the string.
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("## Section %1\n\nWords of part %1\nwrapping on\n\n- first %1\n- second %1\n\n"
                               "1. one %1\n2. two %1\n\n| Head %1 | Other |\n|---|---|\n| cell %1 |\n\n> quote %1\n---\n")
                    .arg(i);
    const auto parsed = markdown::parseBlocks(text);
    QStringList expectedTexts;
    for (const MarkdownBlock& b : parsed) {
        // Collects texts in the order textLabels() must return them. A rule has no text and adds
        // nothing, and a body row adds just its one cell although the header has two, so no label
        // is expected for the missing cell.
        if (!b.text.isEmpty())
            expectedTexts << b.text;
        expectedTexts << b.items << b.header;
        for (const QStringList& row : b.rows)
            expectedTexts << row;
    }

    QScrollArea area;
    area.setWidgetResizable(true);
    // Created on the heap because setWidget() hands ownership to the scroll area, which deletes
    // the view.
    auto* view = new MarkdownView(text);
    area.setWidget(view);
    area.resize(400, 300);
    area.show();
    QApplication::processEvents();
    EXPECT_EQ(view->blocks(), parsed);
    const std::size_t first = view->builtBlockCount();
    EXPECT_GT(first, 0u);
    // A quarter of 420 is 105 blocks, far more than a 300-pixel-high area needs, so reaching it
    // would mean that building does not follow the scroll position.
    EXPECT_LT(first, parsed.size() / 4);

    QScrollBar* bar = area.verticalScrollBar();
    // Newly built blocks can lengthen the column and move the maximum, so one jump to the end is
    // not enough and the jump is repeated after events have run. The cap stops a stalled build
    // from hanging the test; 500 passes are enough even at one block per pass.
    for (int pass = 0; pass < 500 && view->builtBlockCount() < parsed.size(); ++pass) {
        bar->setValue(bar->maximum());
        QApplication::processEvents();
    }
    ASSERT_EQ(view->builtBlockCount(), parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i)
        ASSERT_NE(view->findChild<QWidget*>(QStringLiteral("block%1").arg(i)), nullptr) << i;
    QStringList shownTexts;
    for (QLabel* label : view->textLabels())
        shownTexts << label->text();
    // The generated text has no inline styles, so the labels are compared with the raw block texts
    // directly, without a QTextDocument to strip markup.
    EXPECT_EQ(shownTexts, expectedTexts);
    QStringList markers;
    for (QLabel* label : view->findChildren<QLabel*>("listMarker"))
        markers << label->text();
    // The first section gives two bullets and two numbers; 60 sections of four markers make 240.
    EXPECT_EQ(markers.mid(0, 4), (QStringList{"\u2022", "\u2022", "1.", "2."}));
    EXPECT_EQ(markers.size(), 60 * 4);
}

}  // namespace
}  // namespace velumbra
