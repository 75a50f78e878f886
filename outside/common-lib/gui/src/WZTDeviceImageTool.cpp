/*
 * Finds a picture for a printer model, from a PNG file in one folder or, failing that, from a
 * drawn generic icon. Files that load are cached in memory. Asynchronous requests are queued and
 * answered from a zero-length timer through the same lookup, so the callback runs after the
 * requesting call has returned and can be cancelled by target until then.
 */
#include "common-lib/WZTDeviceImageTool.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTimer>

#include "common-lib/WZTConfig.h"
#include "platform/foundation/Paths.h"

WZTDeviceImageTool& WZTDeviceImageTool::sharedTool() {
    static WZTDeviceImageTool tool(WZTConfig::modelsFolder());
    return tool;
}

WZTDeviceImageTool::WZTDeviceImageTool(std::string folder) : folder_(std::move(folder)) {}

WZTDeviceImageTool::~WZTDeviceImageTool() { *alive_ = false; }

QImage WZTDeviceImageTool::localIconForModel(std::string_view model) {
    // The model becomes part of a file path, so anything but a plain name is refused before the
    // path is built.
    if (!platform::paths::isPlainName(model)) return {};
    const std::string key(model);
    if (auto found = cache_.find(key); found != cache_.end()) return found->second;
    const QString path = QString::fromStdString(folder_ + "/" + key + ".png");
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxFileSize) return {};
    QImageReader reader(path, "png");
    // The dimensions are checked before the pixels are decoded, so an oversized picture costs no
    // large allocation.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPixels || size.height() > kMaxPixels) return {};
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Failures are not cached, so a missing or unreadable file is tried again on the next call.
    cache_[key] = image;
    return image;
}

QImage WZTDeviceImageTool::iconForModel(std::string_view model) {
    QImage image = localIconForModel(model);
    return image.isNull() ? genericIcon() : image;
}

QImage WZTDeviceImageTool::genericIcon() {
    if (!generic_.isNull()) return generic_;
    // Drawn rather than shipped, so the generic picture never depends on installed data.
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 3));
    p.setBrush(QColor(235, 235, 235));
    p.drawRoundedRect(QRectF(34, 14, 60, 34), 3, 3);     // paper tray
    p.setBrush(QColor(120, 125, 135));
    p.drawRoundedRect(QRectF(10, 44, 108, 52), 10, 10);  // body
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(32, 84, 64, 32));                  // label coming out
    p.setBrush(QColor(90, 200, 120));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(100, 60), 5, 5);               // power light
    p.end();
    generic_ = image;
    return generic_;
}

void WZTDeviceImageTool::requestIconForModel(std::string_view model, const void* target, Callback didFinish) {
    if (!didFinish) return;
    const std::uint64_t id = nextId_++;
    pending_.push_back({id, std::string(model), target, std::move(didFinish)});
    // The timer may fire after this object is gone. alive_ dies with it, so a failed lock() keeps
    // the lambda from touching a dead this.
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, [this, alive, id] {
        if (alive.lock()) answer(id);
    });
}

void WZTDeviceImageTool::cancelRequestForTarget(const void* target) {
    std::erase_if(pending_, [target](const Request& r) { return r.target == target; });
}

void WZTDeviceImageTool::answer(std::uint64_t id) {
    auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Request& r) { return r.id == id; });
    if (it == pending_.end()) return;
    // The request leaves the queue before its callback runs, so the callback can add or cancel
    // requests without disturbing the one being answered.
    Request request = std::move(*it);
    pending_.erase(it);
    request.callback(request.model, iconForModel(request.model));
}
