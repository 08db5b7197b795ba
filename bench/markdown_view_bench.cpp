// The markdown view over a 2,000-line document of every block kind: the block parse alone, and
// the whole build with the layout at 600 px wide. Aim: 50 ms or less for each.

#include "ui/markdown_view.h"

#include <QApplication>
#include <QLoggingCategory>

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

void BM_BuildAndLayout(benchmark::State& state) {
    const QString text = longDocument();
    for (auto _ : state) {
        MarkdownView view(text);
        view.resize(600, 100);
        benchmark::DoNotOptimize(view.heightForWidth(600) + view.sizeHint().height());
    }
}
BENCHMARK(BM_BuildAndLayout)->Unit(benchmark::kMillisecond);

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
