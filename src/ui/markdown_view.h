#pragma once
// A read-only markdown text shown as a column of blocks: headings, paragraphs, bullet and
// numbered lists, tables, block quotes and rules. The blocks come from a small line-based parser
// of our own; the text inside each block goes through Qt's markdown reader for emphasis, strong
// text, inline code and links. Inside a scroll area the block widgets are built in order as they
// scroll in (a long document would otherwise take a quarter second of word-wrapped labels);
// anywhere else the whole document is built when the view is shown.

#include <QFont>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QScrollBar;

namespace velumbra {

struct MarkdownBlock {
    enum class Kind { heading, paragraph, bulletList, orderedList, table, blockQuote, rule };
    Kind kind = Kind::paragraph;
    int level = 0;                // heading
    QString text;                 // heading, paragraph, blockQuote
    QStringList items;            // bulletList, orderedList
    QStringList header;           // table
    std::vector<QStringList> rows;  // table; each row keeps its own number of cells

    bool operator==(const MarkdownBlock&) const = default;

    static MarkdownBlock heading(int level, QString text);
    static MarkdownBlock paragraph(QString text);
    static MarkdownBlock bulletList(QStringList items);
    static MarkdownBlock orderedList(QStringList items);
    static MarkdownBlock table(QStringList header, std::vector<QStringList> rows);
    static MarkdownBlock blockQuote(QString text);
    static MarkdownBlock rule();
};

namespace markdown {

// One forward pass over the lines; never fails. Carriage returns are dropped first, so CRLF
// text parses like LF text.
std::vector<MarkdownBlock> parseBlocks(const QString& text);
// The level of a trimmed heading line: one to six "#" and then a space.
std::optional<int> headingLevel(QStringView line);
// The number and item text of a trimmed "12. item" line.
std::optional<std::pair<std::int64_t, QString>> parseOrderedItem(QStringView line);
// The cells of a "| a | b |" line, trimmed; empty pieces stay as empty cells.
QStringList splitTableRow(QStringView line);
QFont headingFont(int level);
// The text as Qt's markdown reader shows it, as HTML for a rich-text label; nullopt when the
// reader yields nothing, in which case the raw text is shown plain.
std::optional<QString> inlineHtml(const QString& text, const QFont& font);

}  // namespace markdown

class MarkdownView : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownView(const QString& markdown, QWidget* parent = nullptr);

    const QString& markdown() const { return markdown_; }
    // The blocks on show, in order.
    const std::vector<MarkdownBlock>& blocks() const { return blocks_; }
    // Every text label of the blocks built so far (headings, paragraphs, items, cells, quotes),
    // in order.
    QList<QLabel*> textLabels() const;
    // How many of the blocks, from the first, have their widgets.
    std::size_t builtBlockCount() const { return built_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void buildVisibleBlocks();
    void appendBlock();
    // Builds blocks in order until the built column reaches `bottom` (in this view's pixels).
    void buildThrough(int bottom);

    QString markdown_;
    std::vector<MarkdownBlock> blocks_;
    std::size_t built_ = 0;
    int builtWidth_ = -1;   // the width builtHeight_ was summed at
    int builtHeight_ = 0;
    bool building_ = false;
    QWidget* page_ = nullptr;  // the page new blocks go into
    QPointer<QScrollBar> watchedBar_;
};

}  // namespace velumbra
