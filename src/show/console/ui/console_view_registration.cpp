// The console's drawer in the main window: shown for the virtual-console section unless the
// console is in MIDI mode.

#include "ui/view_factories.h"
#include "show/console/ui/console_view_context.h"
#include "show/console/ui/vc_editor_drawer.h"
#include "state/navigation.h"

#include <QStackedLayout>

namespace velumbra {
namespace {

// Keeps an empty page and the drawer in one stack and switches between them. The drawer is hidden
// rather than destroyed in MIDI mode, so the same object comes back afterwards. The context is
// held by reference and has to outlive the holder.
class ConsoleDrawerHolder : public QWidget {
public:
    ConsoleDrawerHolder(ConsoleViewContext& context, QWidget* parent) : QWidget(parent), context_(context) {
        stack_ = new QStackedLayout(this);
        empty_ = new QWidget(this);
        drawer_ = new VCEditorDrawer(context, this);
        stack_->addWidget(empty_);
        stack_->addWidget(drawer_);
        // Passing this as the receiver ends the connection when the holder is destroyed, so the
        // lambda never runs on a dead one.
        connect(&context_, &ConsoleViewContext::controlModeChanged, this, [this] { refresh(); });
        // The signal comes only on a change, so the mode already in force is applied here.
        refresh();
    }

private:
    void refresh() {
        stack_->setCurrentWidget(context_.controlMode() == ConsoleViewContext::ControlMode::midi ? empty_ : drawer_);
    }

    ConsoleViewContext& context_;
    QStackedLayout* stack_ = nullptr;
    QWidget* empty_ = nullptr;
    VCEditorDrawer* drawer_ = nullptr;
};

}  // namespace
}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerSection(velumbra::SidebarSection::virtualConsole,
                      [](velumbra::AppState& state, QWidget* parent) -> QWidget* {
                          velumbra::ConsoleViewContext* context = velumbra::ConsoleViewContext::forState(state);
                          // Without a context there is nothing to show, and the section gets no
                          // drawer.
                          if (!context)
                              return nullptr;
                          return new velumbra::ConsoleDrawerHolder(*context, parent);
                      });
});
