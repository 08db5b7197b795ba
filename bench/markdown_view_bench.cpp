// The markdown view over a 2,000-line document of every block kind: the block parse alone, and
// the build with the layout in a 600 × 800 scroll area, up to the first paint. Aim: 50 ms or
// less for each. For comparison: the whole document built at once (no scroll area around the
// view), and scrolling a screen at a time to the end.

#include "ui/markdown_view.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

namespace velumbra {
namespace {

QString longDocument() {
    QString text;
    // 20 lines per pass, 100 passes.
    for (int i = 0; i < 100; ++i) {
        text += QStringLiteral("## Section %1\n\n").arg(i);
        text += QStringLiteral("A paragraph with **bold** text,\nan `inline code` span and a [link](https://example.org).\n\n");
        text += QStringLiteral("- first item\n- second *item*\n1. one\n2. two\n\n");
        text += QStringLiteral("| Knob | Controller |\n|---|---|\n| Q1 | CC 1 |\n\n");
        text += QStringLiteral("Plain words\nwrapping on\nthree lines\n\n");
        text += QStringLiteral("> A quoted line\n---\n");
    }
    return text;
}

void BM_ParseBlocks(benchmark::State& state) {
    const QString text = longDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(markdown::parseBlocks(text));
    state.SetLabel("2,000 lines");
}
BENCHMARK(BM_ParseBlocks)->Unit(benchmark::kMillisecond);

// The inline pass alone, over every text of the document.
void BM_InlinePass(benchmark::State& state) {
    const auto blocks = markdown::parseBlocks(longDocument());
    QStringList texts;
    for (const MarkdownBlock& b : blocks) {
        if (!b.text.isEmpty())
            texts << b.text;
        texts << b.items << b.header;
        for (const QStringList& row : b.rows)
            texts << row;
    }
    const QFont font;
    for (auto _ : state)
        for (const QString& text : texts)
            benchmark::DoNotOptimize(markdown::inlineHtml(text, font));
    state.SetLabel(QStringLiteral("%1 texts").arg(texts.size()).toStdString());
}
BENCHMARK(BM_InlinePass)->Unit(benchmark::kMillisecond);

// Built and laid out in a scroll area as a window shows it, up to the first paint.
void BM_BuildAndLayout(benchmark::State& state) {
    const QString text = longDocument();
    for (auto _ : state) {
        QScrollArea area;
        area.setWidgetResizable(true);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area.resize(600, 800);
        auto* view = new MarkdownView(text);
        area.setWidget(view);
        area.show();
        QApplication::processEvents();
        QPixmap pixmap(area.size());
        area.render(&pixmap);
        benchmark::DoNotOptimize(view->height());
        state.counters["blocks built"] = double(view->builtBlockCount());
    }
}
BENCHMARK(BM_BuildAndLayout)->Unit(benchmark::kMillisecond);
// The same window around a one-line document: what the first paint costs without the blocks.
void BM_WindowAlone(benchmark::State& state) {
    for (auto _ : state) {
        QScrollArea area;
        area.setWidgetResizable(true);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area.resize(600, 800);
        auto* view = new MarkdownView(QStringLiteral("Hello"));
        area.setWidget(view);
        area.show();
        QApplication::processEvents();
        QPixmap pixmap(area.size());
        area.render(&pixmap);
    }
}
BENCHMARK(BM_WindowAlone)->Unit(benchmark::kMillisecond);

// From the top to the end, one screen per step.
void BM_ScrollThrough(benchmark::State& state) {
    const QString text = longDocument();
    for (auto _ : state) {
        QScrollArea area;
        area.setWidgetResizable(true);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area.resize(600, 800);
        auto* view = new MarkdownView(text);
        area.setWidget(view);
        area.show();
        QApplication::processEvents();
        QScrollBar* bar = area.verticalScrollBar();
        int steps = 0;
        while ((view->builtBlockCount() < view->blocks().size() || bar->value() < bar->maximum()) && steps < 100000) {
            bar->setValue(bar->value() + bar->pageStep());
            QApplication::processEvents();
            ++steps;
        }
        state.counters["steps"] = steps;
    }
}
BENCHMARK(BM_ScrollThrough)->Unit(benchmark::kMillisecond);

// Every block at once: a view shown without a scroll area around it.
void BM_WholeDocument(benchmark::State& state) {
    const QString text = longDocument();
    for (auto _ : state) {
        MarkdownView view(text);
        view.resize(600, 100);
        view.show();
        benchmark::DoNotOptimize(view.heightForWidth(600) + view.sizeHint().height());
    }
}
BENCHMARK(BM_WholeDocument)->Unit(benchmark::kMillisecond);

// The constructor alone: the parse and the first screenful of blocks, not yet laid out.
void BM_BuildOnly(benchmark::State& state) {
    const QString text = longDocument();
    for (auto _ : state) {
        MarkdownView view(text);
        benchmark::DoNotOptimize(view.blocks().size());
    }
}
BENCHMARK(BM_BuildOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("qt.*=false"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
