// WZTDeviceImageTool: pictures of printer models, from the installed model data.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

// Contract:
// - A model's picture is "<model>.png" in the model data folder (WZTConfig::modelsFolder);
//   the model is a plain name, anything else has no picture. Files over kMaxFileSize, or
//   pictures larger than kMaxPixels on a side, are refused. Nothing is ever fetched from
//   the network.
// - Pictures are cached per model once read (misses are not).
// - requestIconForModel answers later, from Qt's event loop on the main thread, with the
//   model's picture or the generic one; cancelRequestForTarget drops the target's pending
//   answers. Main thread only.
class WZTDeviceImageTool {
public:
    static constexpr qint64 kMaxFileSize = 8 << 20;  // bytes
    static constexpr int kMaxPixels = 2048;           // per side

    using Callback = std::function<void(const std::string& model, const QImage& image)>;

    // The tool of the installed model data.
    static WZTDeviceImageTool& sharedTool();
    // A tool of another folder (tests).
    explicit WZTDeviceImageTool(std::string folder);
    ~WZTDeviceImageTool();
    WZTDeviceImageTool(const WZTDeviceImageTool&) = delete;
    WZTDeviceImageTool& operator=(const WZTDeviceImageTool&) = delete;

    // The model's picture, or a null image.
    QImage localIconForModel(std::string_view model);
    // The model's picture, else the generic one.
    QImage iconForModel(std::string_view model);
    // A picture of a printer for any model.
    QImage genericIcon();
    void requestIconForModel(std::string_view model, const void* target, Callback didFinish);
    void cancelRequestForTarget(const void* target);
    std::size_t pendingRequestCount() const { return pending_.size(); }

private:
    struct Request {
        std::uint64_t id;
        std::string model;
        const void* target;
        Callback callback;
    };
    void answer(std::uint64_t id);

    std::string folder_;
    std::map<std::string, QImage> cache_;
    QImage generic_;
    std::vector<Request> pending_;
    std::uint64_t nextId_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
