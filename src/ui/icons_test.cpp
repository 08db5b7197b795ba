/*
 * Checks the icon table against the application's sources, against the icon files on the machine
 * and against some rules about which picture may stand for which symbol. The largest part is a
 * small C++ scanner: it blanks comments, follows the nesting of brackets and files each
 * symbol-like string under the place where it occurs. The first test runs it over the source tree,
 * decides which places carry symbols and looks up the strings found there. The remaining tests
 * call the icon functions directly, and those that expect a file need the icon theme to be
 * installed.
 */
#include "ui/icons.h"

#include "test_environment.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace velumbra {
namespace {

// Every symbol name the views use, read from the sources. A symbol reaches Icons through many
// widgets and helpers, so the scan learns the places that carry symbols: each argument slot of a
// call, field of a brace list, returned value of a function or assigned member is a "slot"; a slot
// that holds a known dotted symbol somewhere carries symbols everywhere, and every literal in it
// must be in the table. A new use of an existing widget or helper is covered without a list here.
namespace symbol_scan {

// One string found in one place. The slot takes four forms: "call:pixmap#0" for an argument,
// "brace:Entry:3#0@file" for a list element, "return:f@file" for a returned value and "=:icon" for
// an assignment. Call and assignment slots are shared by the whole tree, while the other two end
// in the file name and so stay within one file. File and line serve the failure message.
struct Use {
    std::string slot;
    std::string name;
    std::string file;
    int line = 0;
};

// The cast is needed because isalnum is undefined for negative values, which a plain char holding
// a non-ASCII byte can have.
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// R"delim( ... )delim": the opening quote at `i` follows an R that starts a token.
bool isRawString(const std::string& t, std::size_t i) {
    if (i == 0 || t[i - 1] != 'R')
        return false;
    // An R at the end of a longer identifier does not start a raw string, but the prefixes u8, u,
    // L and U may stand before it. Their last character is what is tested here.
    if (i >= 2 && isIdentChar(t[i - 2]) && t[i - 2] != '8' && t[i - 2] != 'u' && t[i - 2] != 'L' && t[i - 2] != 'U')
        return false;
    const std::size_t open = t.find('(', i);
    // The delimiter may have at most 16 characters, so the parenthesis lies no more than 17 places
    // after the quote.
    return open != std::string::npos && open - i <= 17;
}

// "name" or "dotted.name.2": lower-case words and digits joined by dots.
bool looksLikeSymbol(const std::string& s) {
    if (s.empty() || !std::islower(static_cast<unsigned char>(s.front())) || s.back() == '.')
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Looking at s[i - 1] is in range, because the first character was already required to be
        // a letter and so cannot be the dot.
        if (c == '.' ? s[i - 1] == '.' : !(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c))))
            return false;
    }
    return true;
}

// Comments and character literals become spaces (newlines kept); string literals stay.
std::string stripComments(const std::string& t) {
    std::string out;
    out.reserve(t.size());
    const std::size_t n = t.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = t[i];
        if (c == '#' && (out.empty() || out.back() == '\n')) {  // preprocessor line
            // A backslash right before the newline continues the directive. The two characters are
            // skipped together, so the loop goes on through the next line of a macro.
            while (i < n && t[i] != '\n')
                i += t[i] == '\\' && i + 1 < n && t[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        if (c == '/' && i + 1 < n && t[i + 1] == '/') {
            // Stops in front of the newline, which the next round copies, so the line count is
            // unaffected.
            while (i < n && t[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && t[i + 1] == '*') {
            const std::size_t end = t.find("*/", i + 2);
            // A block comment that is never closed runs to the end of the text.
            const std::size_t stop = end == std::string::npos ? n : end + 2;
            for (; i < stop; ++i)
                out += t[i] == '\n' ? '\n' : ' ';
            continue;
        }
        if (c == '"') {
            std::size_t j = i + 1;
            // A raw string ends at its own closing mark and not at the first quote: R"x(a"b)x" is
            // closed by )x", and a backslash in it escapes nothing.
            if (isRawString(t, i)) {
                const std::size_t open = t.find('(', i);
                const std::string close = ")" + t.substr(i + 1, open - i - 1) + "\"";
                const std::size_t end = t.find(close, open);
                j = end == std::string::npos ? n : end + close.size();
                out.append(t, i, j - i);
                i = j;
                continue;
            }
            // An escape is stepped over as a pair, so an escaped quote does not end the string.
            // That step can carry j past the end of the text, hence the std::min below.
            while (j < n && t[j] != '"' && t[j] != '\n')
                j += t[j] == '\\' ? 2 : 1;
            out.append(t, i, std::min(j + 1, n) - i);
            i = j + 1;
            continue;
        }
        if (c == '\'') {
            // In 1'000 the quote sits between a digit and an identifier character. It is dropped
            // and the number goes on; taken as a character literal, it would swallow code up to
            // the next quote.
            if (i > 0 && std::isdigit(static_cast<unsigned char>(t[i - 1])) && i + 1 < n && isIdentChar(t[i + 1])) {
                ++i;  // digit separator
                continue;
            }
            std::size_t j = i + 1;
            while (j < n && t[j] != '\'' && t[j] != '\n')
                j += t[j] == '\\' ? 2 : 1;
            // Blanked so that a bracket or a double quote written as a character cannot upset the
            // scanner's nesting.
            out.append(std::min(j + 1, n) - i, ' ');
            i = j + 1;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Reads stripped source in one pass and keeps a stack of the brackets that are open. When a string
// turns up, the innermost frame that matters tells which slot it belongs to. It is not a parser:
// function bodies, control blocks and brace lists are told apart by the text just before the
// brace.
class Scanner {
public:
    // Grows over successive scan calls; the per-file state is reset, but this is not, so one
    // scanner gathers the whole tree.
    std::vector<Use> uses;

    void scan(const std::string& file, const std::string& source) {
        file_ = file;
        t_ = stripComments(source);
        stack_.clear();
        inReturn_ = false;
        line_ = 1;
        const std::size_t n = t_.size();
        for (std::size_t i = 0; i < n; ++i) {
            const char c = t_[i];
            if (c == '\n') {
                ++line_;
            } else if (c == '"') {
                // literal returns the index of the string's last character, and the loop's own
                // increment then steps past it.
                i = literal(i);
            } else if (c == '(' || c == '[') {
                // A square bracket gets no name, and a string directly inside one is not recorded.
                // It still needs a frame so that its commas are not counted as arguments of the
                // call around it.
                stack_.push_back(Frame{c, c == '(' ? identBefore(i) : std::string(), 0, false, {}, {}, {}});
            } else if (c == '{') {
                openBrace(i);
            } else if (c == ')' || c == ']' || c == '}') {
                closeFrame();
            } else if (c == ',' && !stack_.empty()) {
                // Counts for the innermost bracket only: in add(f(a, b), c, "trash") the comma
                // inside f leaves add alone, so the string lands in "call:add#2".
                ++stack_.back().arg;
            } else if (c == ';') {
                // A semicolon ends the statement, and with it both a pending return and a pending
                // assignment target.
                inReturn_ = false;
                if (!stack_.empty())
                    stack_.back().assigned.clear();
            } else if (c == '=' && !stack_.empty() && i + 1 < n && t_[i + 1] != '=' && i > 0 &&
                       std::string_view("=!<>+-*/&|^%").find(t_[i - 1]) == std::string_view::npos) {
                stack_.back().assigned = identBefore(i);
            } else if (c == 'r' && (i == 0 || !isIdentChar(t_[i - 1])) && t_.compare(i, 6, "return") == 0 &&
                       (i + 6 >= n || !isIdentChar(t_[i + 6]))) {
                inReturn_ = true;
            }
        }
    }

private:
    // One open bracket. A brace is either a body of statements or a list of values, and the body
    // flag decides which of the later fields are used.
    struct Frame {
        char kind;             // '(' '[' '{'
        std::string name;      // callee, list type, or function name for a body
        int arg;               // argument / element index
        bool body;             // a block of statements, not a brace list
        std::string function;  // for bodies: the function it belongs to ("" for control blocks)
        std::string assigned;  // in a body: the target of the statement's "=" so far
        // Held back until the list closes, because the slot name includes the number of elements,
        // which is not known before then. Each entry holds text, line and element index.
        std::vector<std::tuple<std::string, int, int>> literals;  // in a brace list
    };

    static void trimRight(std::string& s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
            s.pop_back();
    }

    // "f(int x) const noexcept -> T" becomes "f(int x)".
    static void trimTrailingSpecifiers(std::string& head) {
        // Cut only when a closing parenthesis stands right before the arrow and none follows it,
        // which is the form of a trailing return type. In "if (p->ok)" a parenthesis follows the
        // arrow, so the head stays whole.
        const std::size_t arrow = head.rfind("->");
        if (arrow != std::string::npos && head.find(')', arrow) == std::string::npos && arrow > 0 &&
            head.find_last_not_of(" \t\n", arrow - 1) != std::string::npos &&
            head[head.find_last_not_of(" \t\n", arrow - 1)] == ')')
            head.resize(arrow);
        // Repeats until a round removes nothing, as specifiers can be stacked: "f() const
        // noexcept" loses noexcept first and const on the next round.
        for (bool again = true; again;) {
            trimRight(head);
            again = false;
            for (const std::string_view word : {"const", "noexcept", "override", "final", "mutable"})
                if (head.ends_with(word) && (head.size() == word.size() || !isIdentChar(head[head.size() - word.size() - 1]))) {
                    head.resize(head.size() - word.size());
                    again = true;
                }
        }
    }

    // The head of a namespace, class, struct, enum or union body.
    static bool isDeclarationHead(const std::string& head) {
        std::size_t b = head.find_first_not_of(" \t\n");
        if (b == std::string::npos)
            return false;
        // The template parameter list is skipped by counting angle brackets. Otherwise the "class"
        // in "template <class T> void f()" could never be told from the declaration that follows
        // the list.
        if (head.compare(b, 8, "template") == 0) {
            int depth = 0;
            for (std::size_t k = b; k < head.size(); ++k) {
                if (head[k] == '<')
                    ++depth;
                else if (head[k] == '>' && --depth == 0) {
                    b = head.find_first_not_of(" \t\n", k + 1);
                    break;
                }
            }
            if (b == std::string::npos)
                return false;
        }
        for (const std::string_view word : {"namespace", "class", "struct", "enum", "union", "extern"})
            if (head.compare(b, word.size(), word) == 0 && (b + word.size() == head.size() || !isIdentChar(head[b + word.size()])))
                return true;
        return false;
    }

    // Gives the last part of a qualified name, such as "add" for "list.add(", and an empty string
    // when something other than an identifier stands there, such as the "]" of a lambda.
    std::string identBefore(std::size_t pos) const {
        std::size_t j = pos;
        while (j > 0 && std::isspace(static_cast<unsigned char>(t_[j - 1])))
            --j;
        const std::size_t end = j;
        while (j > 0 && isIdentChar(t_[j - 1]))
            --j;
        return t_.substr(j, end - j);
    }

    // Classifies a brace by its head, the text since the previous semicolon or brace. The tests
    // run from the most certain to the least: inside a list it is another list, then declarations
    // and plain blocks, then a closing parenthesis for functions and control statements, and
    // whatever remains is a list of values.
    void openBrace(std::size_t i) {
        std::size_t from = t_.find_last_of(";{}", i == 0 ? 0 : i - 1);
        from = from == std::string::npos ? 0 : from + 1;
        // Looks back 300 characters at most, so the work per brace stays bounded.
        from = std::max(from, i > 300 ? i - 300 : std::size_t(0));
        std::string head = t_.substr(from, i - from);
        trimTrailingSpecifiers(head);
        Frame frame{'{', {}, 0, true, {}, {}, {}};
        if (!stack_.empty() && stack_.back().kind == '{' && !stack_.back().body) {
            frame.body = false;  // a list inside a list
            frame.name = "in:" + stack_.back().name;
        } else if (isDeclarationHead(head) || head.empty() || head.back() == ']' || head.back() == ':' ||
            head.ends_with("else") || head.ends_with("do") || head.ends_with("try")) {
            // a declaration's or control block
        } else if (head.back() == ')' && !head.ends_with("=)")) {
            // Walks back to the parenthesis that matches the last one, so nested ones in a
            // parameter list or condition are passed over, and then reads the name in front of it.
            int depth = 0;
            std::size_t k = head.size();
            while (k-- > 0) {
                if (head[k] == ')')
                    ++depth;
                else if (head[k] == '(' && --depth == 0)
                    break;
            }
            // When no match is found, the final decrement wraps k round to npos. This happens for
            // "for (int i = 0; i < n; ++i) {", whose head starts after the last semicolon. The
            // name then comes out empty and the block counts as control.
            if (k == std::string::npos)
                k = 0;
            std::size_t e = k;
            while (e > 0 && std::isspace(static_cast<unsigned char>(head[e - 1])))
                --e;
            std::size_t b = e;
            while (b > 0 && isIdentChar(head[b - 1]))
                --b;
            const std::string name = head.substr(b, e - b);
            // The empty name also covers a lambda with parameters, so a return inside it is
            // credited to the named function around it.
            static const std::set<std::string> control{"if", "for", "while", "switch", "catch", ""};
            // A call followed by a brace list ("f(x) {") does not occur in this code base.
            frame.function = control.contains(name) ? std::string() : name;
        } else {
            frame.body = false;
            frame.name = identBefore(i);
            // An unnamed list takes its name from where it stands: the braces in add(x, {"trash"})
            // become "in:add#1".
            if (frame.name.empty() && !stack_.empty()) {
                const Frame& parent = stack_.back();
                frame.name = "in:" + parent.name + (parent.kind == '(' ? "#" + std::to_string(parent.arg) : "");
            }
        }
        // A body starts with fresh statements, so a lambda written inside a return statement does
        // not treat its own strings as returned.
        if (frame.body)
            inReturn_ = false;
        stack_.push_back(std::move(frame));
    }

    // Pops the innermost frame without comparing bracket kinds, and ignores a closing bracket when
    // nothing is open. For a list of values, this is the moment its strings become uses.
    void closeFrame() {
        if (stack_.empty())
            return;
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (frame.kind == '{' && frame.body)
            inReturn_ = false;
        if (frame.kind != '{' || frame.body)
            return;
        const int arity = frame.arg + 1;
        for (const auto& [name, line, index] : frame.literals)
            uses.push_back({"brace:" + frame.name + ":" + std::to_string(arity) + "#" + std::to_string(index) + "@" + file_,
                            name, file_, line});
    }

    std::size_t literal(std::size_t i) {
        std::size_t j = i + 1;
        if (isRawString(t_, i)) {
            const std::size_t open = t_.find('(', i);
            const std::string close = ")" + t_.substr(i + 1, open - i - 1) + "\"";
            const std::size_t end = t_.find(close, open);
            const std::size_t last = end == std::string::npos ? t_.size() - 1 : end + close.size() - 1;
            // The main loop jumps over the raw string, so the newlines inside it are added here to
            // keep later line numbers right. Its text is never recorded as a symbol.
            line_ += int(std::count(t_.begin() + std::ptrdiff_t(i), t_.begin() + std::ptrdiff_t(last), '\n'));
            return last;
        }
        while (j < t_.size() && t_[j] != '"' && t_[j] != '\n')
            j += t_[j] == '\\' ? 2 : 1;
        const std::string text = t_.substr(i + 1, j - i - 1);
        if (looksLikeSymbol(text))
            record(text);
        return j;
    }

    void record(const std::string& text) {
        static const std::set<std::string> wrappers{"QStringLiteral", "QLatin1String", "QString", "fromLatin1",
                                                    "fromUtf8", "QLatin1StringView", "QStringView", "string_view",
                                                    "string", "u8"};
        // Steps out of string conversions to the call that matters: in paint(p,
        // QStringLiteral("xmark"), r) the slot is "call:paint#1" and not the macro.
        auto it = stack_.rbegin();
        while (it != stack_.rend() && it->kind == '(' && wrappers.contains(it->name))
            ++it;
        if (it == stack_.rend())
            return;
        Frame& frame = *it;
        if (frame.kind == '(') {
            // Parentheses that only group or hold a condition are not calls, so a string compared
            // inside an if makes no slot.
            static const std::set<std::string> notCalls{"", "if", "while", "switch", "for", "return"};
            if (!notCalls.contains(frame.name))
                uses.push_back({"call:" + frame.name + "#" + std::to_string(frame.arg), text, file_, line_});
        } else if (frame.kind == '{' && !frame.body) {
            frame.literals.emplace_back(text, line_, frame.arg);
        } else if (frame.kind == '{' && inReturn_) {
            // Climbs past control blocks to the nearest body with a function name, so a return
            // inside an if still counts for the function.
            for (auto f = stack_.rbegin(); f != stack_.rend(); ++f)
                if (f->kind == '{' && f->body && !f->function.empty()) {
                    uses.push_back({"return:" + f->function + "@" + file_, text, file_, line_});
                    break;
                }
        } else if (frame.kind == '{' && !frame.assigned.empty()) {
            uses.push_back({"=:" + frame.assigned, text, file_, line_});
        }
    }

    std::string file_;
    std::string t_;
    std::vector<Frame> stack_;
    bool inReturn_ = false;
    int line_ = 1;
};

}  // namespace symbol_scan

TEST(IconsTest, EverySymbolTheViewsUseIsInTheTable) {
    std::set<std::string> table;
    for (const auto& [symbol, path] : Icons::table())
        table.emplace(symbol);

    symbol_scan::Scanner scanner;
    const QString root = testing::sourceTreePath(QStringLiteral("src"));
    QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // Tests may use made-up names, and the table's own file would vouch for itself, so neither
        // is scanned.
        if (path.endsWith(QLatin1String("_test.cpp")) || path.contains(QLatin1String("/testing/")) ||
            path.endsWith(QLatin1String("/ui/icons.cpp")))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        scanner.scan(path.mid(root.size() + 1).toStdString(), file.readAll().toStdString());
    }

    // The pointers refer into scanner.uses, so nothing may be scanned from here on: a growing
    // vector would move its elements.
    std::map<std::string, std::vector<const symbol_scan::Use*>> bySlot;
    for (const symbol_scan::Use& use : scanner.uses)
        bySlot[use.slot].push_back(&use);
    std::set<std::string> symbolSlots;
    for (const auto& [slot, uses] : bySlot)
        if (std::any_of(uses.begin(), uses.end(), [&](const symbol_scan::Use* use) {
                // A dot is required because an undotted table name such as "link" or "grid" may be
                // ordinary text elsewhere. One dotted name from the table is enough to mark the
                // slot.
                return use->name.find('.') != std::string::npos && table.contains(use->name);
            }))
            symbolSlots.insert(slot);

    // The scan must see the ways symbols travel, or it proves nothing.
    for (const char* slot : {"call:PlainButton#1", "call:SymbolView#0", "call:paint#1", "call:pixmap#0", "call:add#2"})
        EXPECT_TRUE(symbolSlots.contains(slot)) << slot;
    // A lower bound guards against a scanner that quietly stops recognising most places and then
    // passes with little to check.
    EXPECT_GT(symbolSlots.size(), 40u);

    std::set<std::string> seen;
    for (const std::string& slot : symbolSlots)
        for (const symbol_scan::Use* use : bySlot[slot]) {
            seen.insert(use->name);
            EXPECT_TRUE(table.contains(use->name))
                << "\"" << use->name << "\" (src/" << use->file << ":" << use->line << ") is not in the icon table";
        }
    // This name has no dot and cannot mark a slot by itself, so finding it shows that a slot
    // learned from another symbol was applied to it.
    EXPECT_TRUE(seen.contains("theatermasks"));
    EXPECT_TRUE(seen.contains("minus.circle"));
}

TEST(IconsTest, EveryMappedSymbolHasAnInstalledSvg) {
    for (const auto& [symbol, path] : Icons::table()) {
        // Names deliberately left without an icon are skipped; a later test covers one of them.
        if (path.empty())
            continue;
        const QString name = QString::fromLatin1(symbol.data(), qsizetype(symbol.size()));
        EXPECT_FALSE(Icons::filePath(name).isEmpty()) << symbol;
        EXPECT_FALSE(Icons::icon(name).isNull()) << symbol;
    }
}

TEST(IconsTest, NoSymbolDrawsTheMissingGlyphLook) {
    // A question mark in a diamond reads as the mark of a character the font lacks, not as help.
    for (const auto& [symbol, path] : Icons::table())
        EXPECT_NE(path, "status/dialog-question") << symbol;
    for (const char* help : {"questionmark", "questionmark.circle"})
        EXPECT_FALSE(Icons::filePath(QString::fromLatin1(help)).isEmpty()) << help;
}

TEST(IconsTest, OnlySoundSymbolsDrawALoudspeaker) {
    // Sliders and dials (the Controllers entry, the Stage button, dimmer packs) are controls, not
    // volume: a loudspeaker there reads as audio.
    for (const auto& [symbol, path] : Icons::table()) {
        const bool loudspeaker = path.find("volume") != std::string_view::npos ||
                                 path.find("audio-speakers") != std::string_view::npos;
        const bool sound = symbol.starts_with("speaker");
        // The comparison works both ways: a speaker symbol must show a loudspeaker, and no other
        // symbol may.
        EXPECT_EQ(loudspeaker, sound) << symbol << " -> " << path;
    }
    for (const char* control : {"slider.horizontal.3", "slider.vertical.3", "dial.low"})
        EXPECT_FALSE(Icons::filePath(QString::fromLatin1(control)).isEmpty()) << control;
}

TEST(IconsTest, AShapeIsNeverDrawnAsTextFormatting) {
    // A line, a square or a triangle is a drawn shape (pattern tiles, the laser category); an
    // underlined letter there reads as a text tool. No symbol the views use is about text style.
    for (const auto& [symbol, path] : Icons::table())
        EXPECT_EQ(path.find("format-text"), std::string_view::npos) << symbol;
    EXPECT_TRUE(Icons::filePath(QStringLiteral("line.diagonal")).endsWith(QLatin1String("list-remove-symbolic.svg")));
}

TEST(IconsTest, TheaterMasksAreAFaceNotAGamePad) {
    for (const char* masks : {"theatermasks", "theatermasks.fill"}) {
        const QString path = Icons::filePath(QString::fromLatin1(masks));
        EXPECT_FALSE(path.isEmpty()) << masks;
        EXPECT_FALSE(path.contains(QLatin1String("games"))) << masks;
    }
}

TEST(IconsTest, PixmapIsDrawnInTheRequestedColour) {
    const QPixmap pixmap = Icons::pixmap("checkmark.circle.fill", 16, QColor("#22c55e"), 2.0);
    ASSERT_FALSE(pixmap.isNull());
    // Size 16 at ratio 2 is 32 real pixels a side, which is what size() reports.
    EXPECT_EQ(pixmap.size(), QSize(32, 32));
    const QImage image = pixmap.toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() == 255) {
                ++opaque;
                EXPECT_EQ(image.pixelColor(x, y).name(), QLatin1String("#22c55e"));
            }
    // Without a minimum, a fully transparent image would pass, as the loop would have compared
    // nothing.
    EXPECT_GT(opaque, 20);
}

TEST(IconsTest, UnknownSymbolIsEmptyAndPaintsNothing) {
    EXPECT_TRUE(Icons::icon("no.such.symbol").isNull());
    // Unlike the name above, this one is in the table but with an empty path; both must give the
    // same null icon.
    EXPECT_TRUE(Icons::icon("apple.logo").isNull());
    EXPECT_TRUE(Icons::pixmap("no.such.symbol", 16, Qt::red).isNull());
    QImage canvas(16, 16, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    Icons::paint(painter, "no.such.symbol", QRectF(0, 0, 16, 16), Qt::red);
    // Painting has to be finished before the image is read.
    painter.end();
    EXPECT_EQ(canvas.pixelColor(8, 8).alpha(), 0);
}

}  // namespace
}  // namespace velumbra
