#pragma once
// Answers the 3D stage page's "velumbra-stage" requests from the application's resources.

#include <QWebEngineUrlSchemeHandler>

namespace velumbra {

class StagePageSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Answers the request whole before returning: the file with its content type, or a
    // failure (invalid URL, or no such file). Logs nothing.
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace velumbra
