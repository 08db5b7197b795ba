#include "stage/visualization/ui/stage_page_scheme.h"

#include "stage/visualization/ui/stage_page_scheme_handler.h"

#include "stage/visualization/stage_page_files.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace velumbra {

void registerStagePageScheme() {
    // The web engine shares its GL context with the widgets; this must precede the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QWebEngineUrlScheme scheme(kStagePageScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // A secure origin of its own, so the page may fetch its own files (models) by URL.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void StagePageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!url.isValid()) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    const auto name = StagePageFiles::requestedName(url.path(QUrl::FullyEncoded));
    const auto found = name ? StagePageFiles::read(*name) : std::nullopt;
    if (!found) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Qt 6.4 replies carry only the content type: the cross-origin isolation headers cannot
    // be set here (the page does not need isolation).
    auto* buffer = new QBuffer(job);
    buffer->setData(found->contents);
    buffer->open(QIODevice::ReadOnly);
    job->reply(StagePageFiles::mimeType(QFileInfo(*name).suffix()), buffer);
}

}  // namespace velumbra
