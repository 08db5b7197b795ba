// Lets the application state run scripts in the 3D stage page's web view (the state itself
// sees no web engine).

#include "state/app_state_stage.h"

#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

const bool stageScriptRunnerRegistered = [] {
    velumbra::AppStageState::setScriptRunner(
        [](QObject* view, const QString& script, std::function<void(const QVariant&)> done) {
            auto* web = qobject_cast<QWebEngineView*>(view);
            if (!web)
                return;
            if (done)
                web->page()->runJavaScript(script, [done = std::move(done)](const QVariant& result) { done(result); });
            else
                web->page()->runJavaScript(script);
        });
    return true;
}();

}  // namespace
