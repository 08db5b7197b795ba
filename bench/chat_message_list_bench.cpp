// The chat's message list: a conversation of 300 messages built and laid out in a 520-pixel
// panel up to the first paint (aim: 100 ms or less), and one message appended to a shown
// conversation of 300, laid out, scrolled to and painted (aim: 8 ms or less), and without the
// paint.

#include "assistant/chat/ui/chat_message_list_view.h"
#include "platform/delayed_task_scheduler.h"
#include "state/scene_chat_view_model.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPixmap>

#include <benchmark/benchmark.h>

namespace velumbra {
namespace {

// A conversation without a chat client: each send adds the operator's message and the
// assistant's answer at once.
std::shared_ptr<SceneChatViewModel> conversation(int messages) {
    auto vm = std::make_shared<SceneChatViewModel>();
    const char* asks[] = {"Make the stage a warm amber wash.", "Now a slow blue chase over the movers, please, with a long fade.",
                          "Brighter."};
    for (int i = 0; int(vm->messages().size()) < messages; ++i) {
        vm->setInputText(asks[i % 3]);
        vm->send();
    }
    return vm;
}

void BM_LayOutConversation(benchmark::State& state) {
    const auto vm = conversation(int(state.range(0)));
    const auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    for (auto _ : state) {
        ChatMessageListView list(nullptr, vm, nullptr, scheduler);
        list.resize(520, 800);
        list.show();
        QApplication::processEvents();
        QPixmap pixmap(list.size());
        list.render(&pixmap);
        benchmark::DoNotOptimize(list.widget()->height());
        state.counters["rows"] = double(list.rows().size());
    }
}
BENCHMARK(BM_LayOutConversation)->Arg(300)->Unit(benchmark::kMillisecond);

// One assistant message ("nothing to save yet") appended to a shown conversation of 300, laid
// out and scrolled to, then painted when `paint` is set.
void appendOneMessage(benchmark::State& state, bool paint) {
    const auto vm = conversation(300);
    const auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    ChatMessageListView list(nullptr, vm, nullptr, scheduler);
    list.resize(520, 800);
    list.show();
    QApplication::processEvents();
    QObject::connect(vm.get(), &SceneChatViewModel::changed, &list, [&list] { list.refresh(); });
    QPixmap pixmap(list.size());
    for (auto _ : state) {
        vm->saveAsScene();
        QApplication::processEvents();
        if (paint)
            list.render(&pixmap);
    }
    state.counters["rows"] = double(list.rows().size());
}

void BM_AppendOneMessage(benchmark::State& state) {
    appendOneMessage(state, true);
}
BENCHMARK(BM_AppendOneMessage)->Unit(benchmark::kMillisecond);

void BM_AppendOneMessageUnpainted(benchmark::State& state) {
    appendOneMessage(state, false);
}
BENCHMARK(BM_AppendOneMessageUnpainted)->Unit(benchmark::kMillisecond);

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
