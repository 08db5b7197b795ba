/*
 * Answers a picture request from the cache or over the network. A fetched body is decoded on a
 * pool thread, then handed back to the main thread, which fills the cache and runs the callback.
 * The cache has no lock, so load belongs on the main thread too.
 */
#include "platform/remote_image_loader.h"

#include "platform/main_thread.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>

namespace velumbra {

// The application object owns the loader, so the first call has to come after that object exists.
RemoteImageLoader& RemoteImageLoader::shared() {
    static RemoteImageLoader* loader = new RemoteImageLoader(QCoreApplication::instance());
    return *loader;
}

RemoteImageLoader::RemoteImageLoader(QObject* parent) : QObject(parent) {}
RemoteImageLoader::~RemoteImageLoader() = default;

bool RemoteImageLoader::isAllowed(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QNetworkAccessManager* RemoteImageLoader::network() {
    if (!network_)
        network_ = std::make_unique<QNetworkAccessManager>();
    return network_.get();
}

QImage RemoteImageLoader::decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is asked for before the pixels are decoded, so an oversized picture costs no large
    // allocation. 5000 x 5000 is 25,000,000, over the limit of 16,777,216. A format that cannot
    // tell its size is refused as well.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPixels)
        return {};
    return reader.read();
}

void RemoteImageLoader::load(const QUrl& url, QObject* context, std::function<void(const QImage&)> done,
                             qint64 maxBytes) {
    QPointer<QObject> guard(context);
    auto deliver = [guard, done](const QImage& image) {
        if (guard)
            done(image);
    };
    if (!isAllowed(url)) {
        runOnMainThread(this, [deliver] { deliver(QImage()); });
        return;
    }
    if (const auto cached = cache_.constFind(url); cached != cache_.constEnd()) {
        runOnMainThread(this, [deliver, image = *cached] { deliver(image); });
        return;
    }

    QNetworkRequest request(url);
    // Under this policy the reply holds at each redirect until redirectAllowed is emitted, so
    // every target passes isAllowed first. Aborting ends in the finished handler with an error,
    // hence a null image.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(kTimeoutMs);
    QNetworkReply* reply = network()->get(request);
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (isAllowed(target))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        // The total is -1 when the server gives no length, so the received count is checked too.
        if (received > maxBytes || total > maxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, deliver, maxBytes] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            deliver(QImage());
            return;
        }
        QByteArray body = reply->readAll();
        // Progress figures can differ from the size of the data read, for example after
        // compression, so the body itself is measured.
        if (body.size() > maxBytes) {
            deliver(QImage());
            return;
        }
        QPointer<RemoteImageLoader> self(this);
        QThreadPool::globalInstance()->start([self, url, deliver, body = std::move(body)] {
            QImage image = decode(body);
            // The guard is read on the main thread only.
            runOnMainThread([self, url, deliver, image] {
                // A failed decode is not cached, so a later load fetches again. The caller is
                // answered even if the loader is gone.
                if (self && !image.isNull())
                    self->cache_.insert(url, image);
                deliver(image);
            });
        });
    });
}

}  // namespace velumbra
