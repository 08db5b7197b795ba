#pragma once
// Pictures named by other people's text (a collaborator's or the user's photo URL): fetched over
// http or https only (also after redirects), within 10 s and a byte limit, decoded off the main
// thread within an allocation limit, kept by URL for the session.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace velumbra {

class RemoteImageLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxBytes = 5 * 1024 * 1024;
    static constexpr int kTimeoutMs = 10'000;
    // Decoded pictures larger than this many pixels are refused (64 MiB at 4 bytes a pixel).
    static constexpr qint64 kMaxPixels = 16 * 1024 * 1024;

    static RemoteImageLoader& shared();
    explicit RemoteImageLoader(QObject* parent = nullptr);
    ~RemoteImageLoader() override;

    // Whether the URL may be fetched at all (http or https with a host).
    static bool isAllowed(const QUrl& url);

    // `done` runs once on the main thread with the picture, or a null image when the URL is not
    // allowed, the fetch fails or times out, the body exceeds `maxBytes` or does not decode.
    // Dropped when `context` is destroyed first.
    void load(const QUrl& url, QObject* context, std::function<void(const QImage&)> done,
              qint64 maxBytes = kDefaultMaxBytes);

    // Decodes within the pixel limit; null otherwise. Any thread.
    static QImage decode(const QByteArray& bytes);

private:
    QNetworkAccessManager* network();

    std::unique_ptr<QNetworkAccessManager> network_;
    QHash<QUrl, QImage> cache_;
};

}  // namespace velumbra
