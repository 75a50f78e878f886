// Shared pieces of the device-monitor tests: a model-settings folder, a device handle over a
// service record, a scenario for the in-process simulated printer, and a broadcast recorder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/monitor/DMNotificationHelper.h"
#include "agent/monitor/QzDeviceHandle.h"
#include "core/services/ADMServiceInfo.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "monitoring-common/QzEPList.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/PropertyList.h"

namespace monitortest {

inline std::string makeTempFolder(const std::string& stem) {
    // mkdtemp replaces the six X in place, which is why the writable data() is passed and tmpl
    // itself is returned afterwards. The new folder is open to its owner alone. On failure the
    // result is an empty string, which callers have to test.
    std::string tmpl = (std::filesystem::temp_directory_path() / (stem + " XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return {};
    return tmpl;
}

// An event-info record.
inline platform::Dictionary event(std::string id, std::string iface, std::string feature, std::string property,
                                  platform::Array masks, platform::Array types = {platform::Value(1)}) {
    platform::Dictionary d{{"eventID", std::move(id)}, {"interfaceName", std::move(iface)}, {"feature", std::move(feature)},
                           {"eventTypes", platform::Value(std::move(types))}};
    // An empty property or mask list leaves its key out altogether, so a reader sees an absent key
    // and not an empty value.
    if (!property.empty()) d.set("property", std::move(property));
    if (!masks.empty()) d.set("masks", platform::Value(std::move(masks)));
    return d;
}

// Writes the settings of the given models (once per process: the settings load once).
inline std::string installModelSettings(const platform::Dictionary& models, const platform::Dictionary& details = {}) {
    static std::string folder;
    // Later calls return the first folder and ignore their arguments, so tests sharing a process
    // must agree on one set of models.
    if (!folder.empty()) return folder;
    folder = makeTempFolder("model settings");
    auto plain = platform::PropertyList::write(platform::Value(models), platform::PropertyList::Format::XML);
    // The model settings are enciphered before writing, while the event details below go out as a
    // plain XML property list.
    const platform::Data enciphered = QzEncipherEPListData(*plain);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before loadModelSettings runs.
    std::ofstream(folder + "/ModelSettings.eplist", std::ios::binary)
        .write(reinterpret_cast<const char*>(enciphered.data()), static_cast<std::streamsize>(enciphered.size()));
    (void)platform::PropertyList::writeFile(folder + "/Event Details.plist", platform::Value(details),
                                            platform::PropertyList::Format::XML);
    setModelSettingsResourceFolder(folder);
    loadModelSettings();
    // QZ_TEST_LOG=<file>: the agent's activity log goes there (for a failing run).
    if (const char* log = std::getenv("QZ_TEST_LOG")) {
        // Opening for append creates a missing log without cutting an existing one, so several
        // runs can share the file.
        std::ofstream(log, std::ios::app).flush();
        QzDeviceMonitor_ActivityLogger::initLogFileAtPath(log);
    }
    return folder;
}

// A record of a printer that names no address: no interface reaches a device.
inline std::shared_ptr<ADMServiceInfo> recordWithoutDevice() {
    return ADMServiceInfo::serviceInfoWithSpec(platform::Dictionary{{"URI", "simprinter://QzKPW/v=1&connectionType=IP"},
                                                                    {"connectionType", "IP"},
                                                                    {"modelName", "QX90"},
                                                                    {"params", platform::Value(platform::Dictionary{})}});
}

// A handle over a fixed record.
class FakeDevice : public QzDevice {
public:
    // The names are built from the serial, so SN1 gives Printer SN1 and Label printer SN1; two
    // devices in one test need different serials to be told apart.
    FakeDevice(std::shared_ptr<ADMServiceInfo> record, std::string serial, std::string model = "QX90",
               std::int64_t connectivity = kQzConnectivityBonjour)
        : record_(std::move(record)), serial_(std::move(serial)), model_(std::move(model)), connectivity_(connectivity) {}
    std::shared_ptr<ADMServiceInfo> serviceInfo() override { return record_; }
    void refreshADMServiceInfoIfNotReachable() override {}
    std::optional<std::string> deviceURI() override { return "simprinter://" + serial_; }
    std::optional<std::string> deviceName() override { return "Printer " + serial_; }
    std::optional<std::string> modelName() override { return model_; }
    std::optional<std::string> vendorName() override { return "Orvane"; }
    bool isReachable() override { return true; }
    // Comes from the constructor, while connectionType below is fixed, so changing one does not
    // change the other.
    std::int64_t connectivityType() override { return connectivity_; }
    std::optional<std::string> serialNumber() override { return serial_; }
    std::optional<std::string> deviceIPAddress() override { return "127.0.0.1"; }
    std::optional<std::string> deviceIPAddressByResolvingDevice() override { return "127.0.0.1"; }
    std::optional<std::string> userFriendlyName() override { return "Label printer " + serial_; }
    bool resolveQzDevice() override { return true; }
    std::optional<platform::Dictionary> connectionParameters() override { return platform::Dictionary{}; }
    std::optional<std::string> connectionType() override { return "Rendezvous"; }

private:
    std::shared_ptr<ADMServiceInfo> record_;
    std::string serial_, model_;
    std::int64_t connectivity_;
};

// A scenario file: the stock QX90 with trees and alerts replaced by the test's.
class ScenarioFile {
public:
    // edit runs once, inside the constructor, and may change both dictionaries freely: the stock
    // file is read but not written.
    ScenarioFile(const std::function<void(platform::Dictionary& trees, platform::Dictionary& catalog)>& edit) {
        folder_ = makeTempFolder("scenario");
        auto base = platform::PropertyList::readFile(ORVANE_SOURCE_DIR "/data/simprinter/QX90.plist");
        // The stock file has to exist and hold dictionaries under Trees and AlertCatalog, since
        // the results are used without a check.
        platform::Dictionary scenario = *base->dictionary();
        platform::Dictionary trees = *scenario.find("Trees")->dictionary();
        platform::Dictionary catalog = *scenario.find("AlertCatalog")->dictionary();
        edit(trees, catalog);
        // The edited dictionaries are separate objects, so they have to be put back for the
        // changes to reach the file.
        scenario.set("Trees", platform::Value(trees));
        scenario.set("AlertCatalog", platform::Value(catalog));
        path_ = folder_ + "/scenario.plist";
        (void)platform::PropertyList::writeFile(path_, platform::Value(scenario), platform::PropertyList::Format::XML);
    }
    ~ScenarioFile() {
        std::error_code ec;
        // The error_code form reports a file system error without throwing, as a destructor must.
        // The scenario file lives no longer than this object.
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_, path_;
};

// Every distributed post of the agent, instead of the bus.
class Broadcasts {
public:
    struct Post {
        std::string name;
        platform::Dictionary info;
    };
    Broadcasts() {
        // The poster captures this object by address, so the destructor has to take it out again.
        // Posts may come from other threads, hence the lock.
        DMNotificationHelper::setDistributedPoster([this](const std::string& name, const platform::Dictionary& info) {
            std::lock_guard hold(lock_);
            posts_.push_back({name, info});
        });
    }
    ~Broadcasts() { DMNotificationHelper::setDistributedPoster(nullptr); }
    std::vector<Post> take() {
        std::lock_guard hold(lock_);
        return std::exchange(posts_, {});
    }
    std::size_t size() {
        std::lock_guard hold(lock_);
        return posts_.size();
    }

private:
    std::mutex lock_;
    std::vector<Post> posts_;
};

// Waits (bounded) for a condition another thread makes true.
template <class Done>
bool waitFor(Done done, double seconds = 30.0) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so one that already holds succeeds even with
    // zero seconds, and it is tested once more after the last sleep. done runs on the calling
    // thread and must do its own locking.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace monitortest
