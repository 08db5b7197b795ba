/*
 * Turns markdown text into a column of widgets and builds them only as far down as the reader can
 * see. parseBlocks cuts the text into blocks, blockView makes one widget for each, and inline
 * markup goes through QTextDocument to become rich text in a label. MarkdownView parses everything
 * at once in rebuild, then adds widgets in source order: a first batch counted in texts, later
 * ones through buildThrough whenever a show, a resize or the scroll bar asks for more. The shared
 * state is built_, which is both the number of blocks on show and the index of the next one, and
 * builtHeight_, which holds only for the width in builtWidth_.
 */
#include "ui/markdown_view.h"

#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <limits>

namespace velumbra {

// Each of these makers fills only the fields its kind uses and leaves the others at their
// defaults, so a reader has to look at kind first.
MarkdownBlock MarkdownBlock::heading(int level, QString text) {
    MarkdownBlock b;
    b.kind = Kind::heading;
    b.level = level;
    b.text = std::move(text);
    return b;
}
MarkdownBlock MarkdownBlock::paragraph(QString text) {
    MarkdownBlock b;
    b.kind = Kind::paragraph;
    b.text = std::move(text);
    return b;
}
MarkdownBlock MarkdownBlock::bulletList(QStringList items) {
    MarkdownBlock b;
    b.kind = Kind::bulletList;
    b.items = std::move(items);
    return b;
}
MarkdownBlock MarkdownBlock::orderedList(QStringList items) {
    MarkdownBlock b;
    b.kind = Kind::orderedList;
    b.items = std::move(items);
    return b;
}
MarkdownBlock MarkdownBlock::table(QStringList header, std::vector<QStringList> rows) {
    MarkdownBlock b;
    b.kind = Kind::table;
    b.header = std::move(header);
    b.rows = std::move(rows);
    return b;
}
MarkdownBlock MarkdownBlock::blockQuote(QString text) {
    MarkdownBlock b;
    b.kind = Kind::blockQuote;
    b.text = std::move(text);
    return b;
}
MarkdownBlock MarkdownBlock::rule() {
    MarkdownBlock b;
    b.kind = Kind::rule;
    return b;
}

namespace markdown {
namespace {

// Spaces of every script and the tab; line breaks are not in the set.
bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The result is a view into the caller's text, which must outlive it. A line of blanks only gives
// an empty view, because start runs up to end.
QStringView trimmedLine(QStringView line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isBlank(line[start]))
        ++start;
    while (end > start && isBlank(line[end - 1]))
        --end;
    return line.mid(start, end - start);
}

// The space belongs to the marker, so "-5 degrees" and "**bold**" are not bullets.
bool isBulletLine(QStringView line) {
    return line.startsWith(u"- ") || line.startsWith(u"* ");
}

// A loose test: "|:---|---|" passes, while "| - | - |" does not. It means something only for the
// line right under a possible header row.
bool isTableSeparator(QStringView line) {
    return line.startsWith(u'|') && line.contains(u"---");
}

}  // namespace

// The number of leading # signs, 1 to 6, if a space follows them: "## Title" gives 2, while "#tag"
// and seven signs give nothing. The check against the line's size comes before line[n] is read, so
// a line of # signs alone does not index past its end.
std::optional<int> headingLevel(QStringView line) {
    qsizetype n = 0;
    while (n < line.size() && line[n] == u'#')
        ++n;
    if (n == 0 || n > 6 || n == line.size() || line[n] != u' ')
        return std::nullopt;
    return int(n);
}

// For "12. foo" n stops at 2, the dot and the space are at 2 and 3, and the text from 4 on gives
// {12, "foo"}. The caller uses only the text: listView numbers items by position.
std::optional<std::pair<std::int64_t, QString>> parseOrderedItem(QStringView line) {
    qsizetype n = 0;
    while (n < line.size() && line[n].isNumber())
        ++n;
    if (n == 0 || n == line.size())
        return std::nullopt;
    if (line[n] != u'.' || n + 1 >= line.size() || line[n + 1] != u' ')
        return std::nullopt;
    // Only ASCII digits read as a number; other numeric characters make the line no item.
    std::string digits;
    digits.reserve(std::size_t(n));
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = line[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        digits.push_back(char(c));
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // A run of digits too long for 64 bits ends in an error here, so such a line stays ordinary
    // text.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return std::pair{number, line.mid(n + 2).toString()};
}

// One pipe is taken off each end before the split, or "| a | b |" would gain an empty cell on
// either side; as it is, it gives "a" and "b". Empty cells between pipes are kept, so later cells
// hold their column.
QStringList splitTableRow(QStringView line) {
    if (line.startsWith(u'|'))
        line = line.mid(1);
    if (line.endsWith(u'|'))
        line.chop(1);
    QStringList cells;
    for (QStringView piece : line.split(u'|'))
        cells.append(trimmedLine(piece).toString());
    return cells;
}

// Reads the lines from top to bottom, and the first branch that fits takes one or more of them.
// Lines are trimmed beforehand, so indentation carries no meaning and an indented bullet is an
// item like its neighbours. The lines are views into the local text, so whatever goes into a block
// is copied out with toString.
std::vector<MarkdownBlock> parseBlocks(const QString& source) {
    QString text = source;
    // trimmedLine does not strip a carriage return, so with Windows line ends "---" would fail the
    // exact comparison below.
    text.remove(u'\r');
    const QList<QStringView> raw = QStringView(text).split(u'\n');
    std::vector<QStringView> lines;
    lines.reserve(std::size_t(raw.size()));
    for (QStringView line : raw)
        lines.push_back(trimmedLine(line));

    std::vector<MarkdownBlock> blocks;
    QStringList buffer;
    // Ends the paragraph being gathered. Every branch that starts another block calls it first, to
    // keep blocks in source order; with an empty buffer it does nothing, so several blank lines in
    // a row leave no empty paragraphs.
    auto flush = [&] {
        if (!buffer.isEmpty()) {
            blocks.push_back(MarkdownBlock::paragraph(buffer.join(u' ')));
            buffer.clear();
        }
    };
    const std::size_t count = lines.size();
    std::size_t i = 0;
    // Each branch must move i forward by at least one line, or the loop would not end.
    while (i < count) {
        const QStringView line = lines[i];
        if (line.isEmpty()) {
            flush();
            ++i;
        } else if (line == u"---" || line == u"***") {
            flush();
            blocks.push_back(MarkdownBlock::rule());
            ++i;
        } else if (auto level = headingLevel(line)) {
            flush();
            blocks.push_back(MarkdownBlock::heading(*level, trimmedLine(line.mid(*level)).toString()));
            ++i;
        } else if (line.startsWith(u"> ")) {
            flush();
            QStringList parts;
            while (i < count && lines[i].startsWith(u"> ")) {
                parts.append(lines[i].mid(2).toString());
                ++i;
            }
            blocks.push_back(MarkdownBlock::blockQuote(parts.join(u' ')));
        } else if (line.startsWith(u'|') && i + 1 < count && isTableSeparator(lines[i + 1])) {
            // A row with pipes opens a table only when a separator follows; otherwise it falls
            // through to the later branches and ends up as paragraph text.
            flush();
            QStringList header = splitTableRow(line);
            // Steps over the header and the separator. Rows keep the cell count they have in the
            // source; nothing is padded to the header's length.
            i += 2;
            std::vector<QStringList> rows;
            while (i < count && lines[i].startsWith(u'|')) {
                rows.push_back(splitTableRow(lines[i]));
                ++i;
            }
            blocks.push_back(MarkdownBlock::table(std::move(header), std::move(rows)));
        } else if (isBulletLine(line)) {
            flush();
            QStringList items;
            // The list runs to the next blank line, and a line that is no bullet continues the
            // item above: "- a" followed by "b" gives "a b". items.back() has an item to extend,
            // because the line that chose this branch is itself a bullet.
            while (i < count && !lines[i].isEmpty()) {
                if (isBulletLine(lines[i]))
                    items.append(lines[i].mid(2).toString());
                else
                    items.back() += QChar(u' ') + lines[i].toString();
                ++i;
            }
            blocks.push_back(MarkdownBlock::bulletList(std::move(items)));
        } else if (auto first = parseOrderedItem(line)) {
            flush();
            // The first item is put in before the loop, so a continuation line has something to
            // join.
            QStringList items{first->second};
            ++i;
            while (i < count && !lines[i].isEmpty()) {
                if (auto item = parseOrderedItem(lines[i]))
                    items.append(item->second);
                else
                    items.back() += QChar(u' ') + lines[i].toString();
                ++i;
            }
            blocks.push_back(MarkdownBlock::orderedList(std::move(items)));
        } else {
            buffer.append(line.toString());
            ++i;
        }
    }
    // Text that ends without a blank line still has its last paragraph in the buffer.
    flush();
    return blocks;
}

// Levels 4 to 6 share the default case and differ from body text by weight and size only.
QFont headingFont(int level) {
    QFont font = BrandPalette::font(FontToken::body);
    switch (level) {
    case 1:
        font.setPixelSize(18);
        font.setWeight(QFont::Bold);
        break;
    case 2:
        font.setPixelSize(15);
        font.setWeight(QFont::Bold);
        break;
    case 3:
        font.setPixelSize(13);
        font.setWeight(QFont::Bold);
        break;
    default:
        font.setPixelSize(12);
        font.setWeight(QFont::DemiBold);
        break;
    }
    return font;
}

// Gives nothing when the markdown leaves no visible text; inlineLabel then shows the source text
// as it was typed. The font should be the label's own, since its weight is also what heading text
// is set back to.
std::optional<QString> inlineHtml(const QString& text, const QFont& font) {
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setMarkdown(text);
    if (document.isEmpty() || document.toPlainText().trimmed().isEmpty())
        return std::nullopt;
    // Block markup inside a block's own text is read but its markers are not drawn: no list
    // numbers, no heading sizes, no paragraph spacing.
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        cursor.setPosition(block.position());
        if (QTextList* list = block.textList())
            list->remove(block);
        // Read before the block format is replaced, since the new format has no heading level any
        // more.
        const bool wasHeading = block.blockFormat().headingLevel() > 0;
        cursor.setBlockFormat(QTextBlockFormat());
        if (wasHeading) {
            // A block's length counts its separator, so the selection stops one short: "abc" has
            // length 4 and is selected from its position to position + 3. Merging the format,
            // rather than setting it, keeps italics and links inside the heading.
            cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
            QTextCharFormat plain;
            plain.setProperty(QTextFormat::FontSizeAdjustment, 0);
            plain.setFontWeight(font.weight());
            cursor.mergeCharFormat(plain);
        }
    }
    return document.toHtml();
}

}  // namespace markdown

namespace {

// Texts without any of these characters read the same plain, so they skip the markdown reader.
bool mayHoldMarkup(const QString& text) {
    // A hit here costs only a needless parse. A leading number counts because "1) x", which
    // parseOrderedItem turns down, is a list item to the markdown reader.
    static const QString special = QStringLiteral("*_`[]<>&\\!#~|=+-");
    if (!text.isEmpty() && text.front().isNumber())
        return true;
    for (QChar c : text)
        if (special.contains(c))
            return true;
    return false;
}

// A word-wrapped label lays its text out afresh for every height asked of it, and the layouts
// around it ask at each pass; the block's text is fixed, so its heights are kept per width.
class BlockTextLabel final : public ThemedLabel {
public:
    BlockTextLabel(FontToken token, ColorToken color) : ThemedLabel(QString(), token, color) {}

    // The cache does not notice a new text, so the text has to be set before the first height is
    // asked for, as inlineLabel does.
    int heightForWidth(int width) const override {
        for (const auto& [w, h] : heights_)
            if (w == width)
                return h;
        const int height = ThemedLabel::heightForWidth(width);
        // Keeps the four widths added last: a fifth pushes out the oldest.
        if (heights_.size() >= 4)
            heights_.erase(heights_.begin());
        heights_.emplace_back(width, height);
        return height;
    }

protected:
    void changeEvent(QEvent* event) override {
        // These change the height that belongs to a width, so the kept values no longer hold.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
            || event->type() == QEvent::ContentsRectChange)
            heights_.clear();
        ThemedLabel::changeEvent(event);
    }

private:
    mutable std::vector<std::pair<int, int>> heights_;
};

// The font is passed apart from the token because headings use the body token with a font of their
// own. The same font goes to the label and to inlineHtml, so plain and rich texts look alike.
ThemedLabel* inlineLabel(const QString& text, FontToken token, const QFont& font, ColorToken color) {
    auto* label = new BlockTextLabel(token, color);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    std::optional<QString> html = mayHoldMarkup(text) ? markdown::inlineHtml(text, font) : std::nullopt;
    if (html) {
        label->setTextFormat(Qt::RichText);
        label->setText(*html);
    } else {
        // Set explicitly, because a QLabel left on automatic detection could take plain text for
        // rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
    return label;
}

ThemedLabel* inlineLabel(const QString& text, FontToken token, ColorToken color) {
    return inlineLabel(text, token, BrandPalette::font(token), color);
}

class QuoteBar : public QWidget {
public:
    QuoteBar() { setFixedWidth(3); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), themeColor(ColorToken::accent));
    }
};

// Only the table's outline: data cells have no fill.
class TableOutline : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(themeColor(ColorToken::border), 1.0));
        painter.setBrush(Qt::NoBrush);
        // The half pixel inset centres the 1 pixel pen inside the edge pixels; on the bare
        // rectangle half of the stroke would be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

// The widget has no parent yet; it gets one when appendBlock adds it to a page. The marker's
// object name is what textLabels goes by to leave markers out.
QWidget* listView(const QStringList& items, bool ordered) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    int position = 1;
    for (const QString& item : items) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        const QString marker = ordered ? QString::number(position++) + u'.' : QStringLiteral("\u2022");
        auto* mark = new ThemedLabel(marker, FontToken::body, ColorToken::textSecondary);
        mark->setObjectName(QStringLiteral("listMarker"));
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addWidget(inlineLabel(item, FontToken::body, ColorToken::textPrimary), 1, Qt::AlignTop);
        layout->addLayout(row);
    }
    return column;
}

// The 1 pixel margin keeps the rows off the outline, which the table paints beneath its children.
// Each row has its own layout, so columns line up through the equal stretch of the cells and not
// through a shared grid.
QWidget* tableView(const MarkdownBlock& block) {
    auto* table = new TableOutline;
    auto* layout = new QVBoxLayout(table);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    auto addRow = [&](const QStringList& cells, bool header) {
        QWidget* row = header ? new RoundedPanel(ColorToken::surfaceSecondary, 3) : new QWidget;
        auto* cellsLayout = new QHBoxLayout(row);
        cellsLayout->setContentsMargins(0, 0, 0, 0);
        cellsLayout->setSpacing(0);
        for (const QString& cell : cells) {
            auto* label = header ? inlineLabel(cell, FontToken::captionStrong, ColorToken::textPrimary)
                                 : inlineLabel(cell, FontToken::caption, ColorToken::textSecondary);
            label->setContentsMargins(8, 4, 8, 4);
            label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
            cellsLayout->addWidget(label, 1);
        }
        layout->addWidget(row);
    };
    addRow(block.header, true);
    for (const QStringList& row : block.rows)
        addRow(row, false);
    return table;
}

QWidget* blockView(const MarkdownBlock& block) {
    switch (block.kind) {
    case MarkdownBlock::Kind::heading: {
        auto* label = inlineLabel(block.text, FontToken::body, markdown::headingFont(block.level), ColorToken::textPrimary);
        label->setContentsMargins(0, block.level == 1 ? 12 : 4, 0, 0);
        return label;
    }
    case MarkdownBlock::Kind::paragraph:
        return inlineLabel(block.text, FontToken::body, ColorToken::textPrimary);
    case MarkdownBlock::Kind::bulletList:
        return listView(block.items, false);
    case MarkdownBlock::Kind::orderedList:
        return listView(block.items, true);
    case MarkdownBlock::Kind::table:
        return tableView(block);
    case MarkdownBlock::Kind::blockQuote: {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(new QuoteBar);
        layout->addWidget(inlineLabel(block.text, FontToken::body, ColorToken::textSecondary), 1);
        return row;
    }
    case MarkdownBlock::Kind::rule:
        return new Divider;
    }
    // Reached only for a kind outside the cases above. An empty widget is returned because
    // appendBlock uses the result without a null check.
    return new QWidget;
}

}  // namespace

namespace {

// Before the view knows its width: about a screenful, counted in texts and measured later.
constexpr int kFirstBuildTexts = 30;
constexpr std::size_t kPageBlocks = 12;

// The viewport of the nearest scroll area that holds `widget`, if any.
QWidget* scrollViewport(const QWidget* widget) {
    // Being inside a scroll area is not enough: the ancestor has to be that area's viewport, since
    // positions on screen are measured against it.
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w)
            return w;
    return nullptr;
}

}  // namespace

// The other methods cast layout() to QVBoxLayout, so the layout made here must stay of that type
// and must exist before rebuild runs.
MarkdownView::MarkdownView(const QString& markdown, QWidget* parent) : QWidget(parent), markdown_(markdown) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    rebuild();
}

// Starts over from markdown_. Deleting the pages deletes the block widgets in them, so page_ is
// cleared as well. A builtWidth_ of -1 matches no real width and makes the next buildThrough
// measure afresh.
void MarkdownView::rebuild() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    blocks_ = markdown::parseBlocks(markdown_);
    built_ = 0;
    page_ = nullptr;
    builtWidth_ = -1;
    builtHeight_ = 0;
    int texts = 0;
    while (built_ < blocks_.size() && texts < kFirstBuildTexts) {
        const MarkdownBlock& block = blocks_[built_];
        // A block counts as one text plus its items and cells: a list of 5 items is 6, a table
        // with 3 columns and 2 rows is 1 + 3 + 6 = 10. Blocks are added whole, so the total may
        // pass the limit.
        texts += 1 + int(block.items.size() + block.header.size());
        for (const QStringList& row : block.rows)
            texts += int(row.size());
        appendBlock();
    }
}

void MarkdownView::appendBlock() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Blocks go into pages of a few, so a page added at the end leaves the laid-out pages above
    // untouched; one flat column would lay out every built block again each time.
    if (built_ % kPageBlocks == 0) {
        // Blocks 0, 12, 24 and so on open a new page. The page takes over the column's spacing, so
        // the gap between two blocks is the same within a page and across pages, which
        // buildThrough counts on.
        page_ = new QWidget;
        auto* pageColumn = new QVBoxLayout(page_);
        pageColumn->setContentsMargins(0, 0, 0, 0);
        pageColumn->setSpacing(column->spacing());
        column->addWidget(page_);
    }
    QWidget* view = blockView(blocks_[built_]);
    view->setObjectName(QStringLiteral("block%1").arg(built_));
    page_->layout()->addWidget(view);
    // On a view on show the layout would leave a new block out until the event loop shows it;
    // shown now, it counts in the sizes asked for straight after.
    if (isVisible()) {
        view->show();
        page_->show();
    }
    ++built_;
}

// Adds blocks until their summed height reaches bottom, given in this view's coordinates, or none
// are left. building_ turns away a nested call, for instance from the scroll range changing while
// a block is being shown; it would add blocks in the middle of the sum.
void MarkdownView::buildThrough(int bottom) {
    if (built_ >= blocks_.size() || building_)
        return;
    building_ = true;
    auto* column = static_cast<QVBoxLayout*>(layout());
    const int width = std::max(1, this->width());
    auto heightOf = [width](QWidget* view) {
        return view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
    };
    // Summed block by block as they are added; the layout's own sum would lay every page out again.
    if (width != builtWidth_) {
        // At a new width all heights are out of date, so the pages built so far are measured once
        // more. Pages of 100, 200 and 150 with a spacing of 8 give 466.
        builtWidth_ = width;
        builtHeight_ = 0;
        for (int i = 0; i < column->count(); ++i)
            if (QWidget* view = column->itemAt(i)->widget())
                builtHeight_ += (i > 0 ? column->spacing() : 0) + heightOf(view);
    }
    while (built_ < blocks_.size() && builtHeight_ < bottom) {
        appendBlock();
        // The block just added is the last item of the current page. appendBlock has already
        // raised built_, so a value above 1 means that a block stands above this one and the gap
        // counts.
        QWidget* view = page_->layout()->itemAt(page_->layout()->count() - 1)->widget();
        builtHeight_ += (built_ > 1 ? column->spacing() : 0) + heightOf(view);
    }
    building_ = false;
}

void MarkdownView::buildVisibleBlocks() {
    if (built_ >= blocks_.size())
        return;
    QWidget* viewport = scrollViewport(this);
    if (!viewport) {
        // With no scroll area there is no visible part to go by, so the limit is set out of reach
        // and all blocks are built.
        buildThrough(std::numeric_limits<int>::max());
        return;
    }
    // The bottom of what is on screen, plus a quarter screen ahead so scrolling finds it ready.
    const int onScreen = mapFrom(viewport, QPoint(0, viewport->height())).y();
    // With a viewport 800 high, scrolled 1000 down a view that starts at the top of the content,
    // onScreen is 1800 and blocks are built through 2000.
    buildThrough(onScreen + viewport->height() / 4);
}

void MarkdownView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* viewport = scrollViewport(this);
    // The cast holds because scrollViewport returns only a widget whose parent is a scroll area.
    QScrollBar* bar = viewport ? static_cast<QAbstractScrollArea*>(viewport->parentWidget())->verticalScrollBar() : nullptr;
    // The view may have moved to another scroll area since it was last shown. Connecting only when
    // the bar differs keeps repeated shows from stacking up connections.
    if (bar != watchedBar_) {
        if (watchedBar_)
            disconnect(watchedBar_, nullptr, this, nullptr);
        watchedBar_ = bar;
        if (bar) {
            connect(bar, &QScrollBar::valueChanged, this, [this] { buildVisibleBlocks(); });
            // New blocks can lengthen the content without moving the scroll value, so the range is
            // watched too.
            connect(bar, &QScrollBar::rangeChanged, this, [this] { buildVisibleBlocks(); });
        }
    }
    buildVisibleBlocks();
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A hidden view can wait, since showEvent builds what is needed. On a visible one a wider or
    // taller area can bring more blocks into sight.
    if (isVisible())
        buildVisibleBlocks();
}

// Covers only the blocks built so far; text further down has no labels until it is scrolled near.
QList<QLabel*> MarkdownView::textLabels() const {
    QList<QLabel*> labels;
    for (QLabel* label : findChildren<QLabel*>())
        if (label->objectName() != QLatin1String("listMarker"))
            labels.append(label);
    return labels;
}

}  // namespace velumbra
