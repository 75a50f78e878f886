// The shared device list: print queues merged with the devices the user added.
#include "common-lib/WZTDeviceSelection.h"

#include "common-lib/WZTDeviceSelectionWindowControllerProtocol.h"

#include <unordered_map>

#include "common-lib/WZTConfig.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTFileLog.h"
#include "common-lib/WZTNSUserDefaultsAccessor.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/printing/PrintQueues.h"

namespace {

// Keeps one list of devices, in which the queues of the print system are merged with the devices
// the user added, which are stored in a defaults domain. Starting loads the stored devices, sets a
// repeating timer and reads the queues at once; timed reads run in the background and hand their
// answer back to the run loop that was current at the start. Both kinds of read end in
// applyQueues, which rebuilds entries_ and posts notifications about what changed. Reads are
// numbered, so that a late answer cannot overwrite a newer one.
constexpr std::size_t kMaxStoredURILength = 4096;

// Fields that describe the device now, not the device: never stored.
bool isLiveField(std::string_view key) {
    return key == kWZTDeviceInfoAvailableKey || key == kWZTDeviceInfoQueueIDKey ||
           key == kWZTDeviceInfoIsQueueRemovedKey || key == kWZTICDeviceKey || key == kWZTDeviceInfoIconKey;
}

bool isPlainValue(const platform::Value& v) {
    return v.isString() || v.isInteger() || v.isBool() || v.isReal();
}

// The stored form of a record: its plain fields without the live ones.
platform::Dictionary storedFields(const platform::Dictionary& fields) {
    platform::Dictionary out;
    for (const auto& [key, value] : fields)
        if (!isLiveField(key) && isPlainValue(value)) out.set(key, value);
    return out;
}

// A record whose queue was deleted keeps its queue ID and gets the removed flag, so the ID alone
// does not prove that a queue exists.
bool hasLiveQueue(const WZTDeviceInfo& record) { return record.queueID() && !record.isQueueRemoved(); }

// Order counts: the same records in another order are a changed list. Contents are compared rather
// than pointers, because applyQueues builds new record objects even when nothing changed.
bool sameList(const std::vector<std::shared_ptr<WZTDeviceInfo>>& a, const std::vector<std::shared_ptr<WZTDeviceInfo>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i]->infoDictionary() == b[i]->infoDictionary())) return false;
    return true;
}

}  // namespace

std::shared_ptr<WZTDeviceSelection> WZTDeviceSelection::currentDeviceSelection() {
    static const std::shared_ptr<WZTDeviceSelection> shared =
        selectionWithDefaultsDomain(std::string(kWZTCommonLibDefaultsDomain));
    return shared;
}

// Hands out a shared_ptr because the timer and the notifications use weak_from_this and
// shared_from_this, which need an object owned by one.
std::shared_ptr<WZTDeviceSelection> WZTDeviceSelection::selectionWithDefaultsDomain(std::string domain) {
    return std::shared_ptr<WZTDeviceSelection>(new WZTDeviceSelection(std::move(domain)));
}

// Out of line, so that type information is the library's own.
WZTDeviceSelectionWindowControllerProtocol::~WZTDeviceSelectionWindowControllerProtocol() = default;

WZTDeviceSelection::WZTDeviceSelection(std::string domain) : defaults_(std::move(domain)) {}

WZTDeviceSelection::~WZTDeviceSelection() {
    if (timer_) timer_->invalidate();
}

void WZTDeviceSelection::setDiscoveryWindowController(std::shared_ptr<WZTDeviceSelectionWindowControllerProtocol> c) {
    discovery_ = std::move(c);
}

void WZTDeviceSelection::setManualAddWindowController(std::shared_ptr<WZTDeviceSelectionWindowControllerProtocol> c) {
    manualAdd_ = std::move(c);
}

// A second call while the timer runs just reads the queues again. After a stop, a restart keeps
// the list in memory and loads the stored devices only if that list is empty. They are loaded
// before the queues are read, so that a queue joins its added device instead of making a second
// entry.
void WZTDeviceSelection::startSelectionWithParameters(const platform::Dictionary&) {
    if (!timer_) {
        loop_ = platform::RunLoop::current();
        if (entries_.empty()) loadAddedDevices();
        std::weak_ptr<WZTDeviceSelection> weak = weak_from_this();
        timer_ = platform::Timer::createWithDelay(platform::secondsToDuration(interval_), true, [weak](platform::Timer&) {
            if (auto self = weak.lock()) self->startBackgroundRead();
        });
        loop_->addTimer(timer_, platform::kDefaultRunLoopMode);
    }
    reloadQueues();
}

// Takes a fresh number and marks it as applied: if read 5 is still running, both counters become
// 6, and answer 5 is dropped on arrival because 5 <= 6. The list itself stays.
void WZTDeviceSelection::stopSelection() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    readApplied_ = ++readsStarted_;  // answers in flight are older now
}

void WZTDeviceSelection::setQueueRefreshInterval(double seconds) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(seconds > 0)) return;
    interval_ = seconds;
    // A running timer keeps its old delay, so it is replaced; without one, the new interval waits
    // for the next start.
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
        std::weak_ptr<WZTDeviceSelection> weak = weak_from_this();
        timer_ = platform::Timer::createWithDelay(platform::secondsToDuration(interval_), true, [weak](platform::Timer&) {
            if (auto self = weak.lock()) self->startBackgroundRead();
        });
        loop_->addTimer(timer_, platform::kDefaultRunLoopMode);
    }
}

// Reads on the calling thread and waits for the answer. The number is taken before the read but
// marked as applied only on success: with background read 7 running, this read is 8 and answer 7
// is then ignored; if read 8 fails, answer 7 can still be used.
void WZTDeviceSelection::reloadQueues() {
    const unsigned long number = ++readsStarted_;
    auto queues = platform::printing::currentPrintSystem()->queueList();
    if (!queues) return;  // a server that did not answer deletes nothing
    readApplied_ = number;
    applyQueues(*queues);
}

void WZTDeviceSelection::startBackgroundRead() {
    // One background read at a time, so a print system slower than the interval does not pile up
    // reads.
    if (readInFlight_ || !loop_) return;
    readInFlight_ = true;
    const unsigned long number = ++readsStarted_;
    std::weak_ptr<WZTDeviceSelection> weak = weak_from_this();
    std::shared_ptr<platform::RunLoop> loop = loop_;
    platform::DispatchQueue::global()->async([weak, loop, number] {
        auto queues = platform::printing::currentPrintSystem()->queueList();
        loop->performInModes(
            [weak, number, queues = std::move(queues)] {
                auto self = weak.lock();
                if (!self) return;
                // Cleared before the checks below, since a failed or outdated answer must also let
                // a later timer tick start a read.
                self->readInFlight_ = false;
                if (!queues || number <= self->readApplied_) return;
                self->readApplied_ = number;
                self->applyQueues(*queues);
            },
            {std::string(platform::kDefaultRunLoopMode)});
        loop->wakeUp();
    });
}

// Existing entries keep their place and their added flag, whether they gain, keep or lose a queue;
// queues that match no entry go to the end.
void WZTDeviceSelection::applyQueues(const std::vector<platform::printing::QueueInfo>& queues) {
    // The queue records, one per device URI.
    std::vector<std::shared_ptr<WZTDeviceInfo>> queueRecords;
    std::unordered_map<std::string, std::size_t> byURI;
    // Whether each model has a description, read once per refresh: most queues share a model.
    std::unordered_map<std::string, bool> described;
    for (const auto& q : queues) {
        if (q.deviceURI.empty() || q.deviceURI.size() > kMaxStoredURILength) continue;
        const std::string model = platform::printing::modelOfMakeAndModel(q.makeAndModel);
        if (model.empty()) continue;
        auto known = described.find(model);
        if (known == described.end())
            known = described.emplace(model, WZTConfig::configurationDictionaryForPrinterModel(model).has_value()).first;
        if (!known->second) continue;
        auto record = WZTDeviceInfo::deviceInfoWithDictionary({{std::string(kWZTDeviceInfoURIKey), q.deviceURI},
                                                               {std::string(kWZTDeviceInfoNameKey), q.info},
                                                               {std::string(kWZTDeviceInfoQueueIDKey), q.name},
                                                               {std::string(kWZTDeviceInfoModelNameKey), model}});
        // Two queues with the same normalized URI give one record, from the queue listed first.
        if (!record || byURI.count(record->normalizedURI())) continue;
        byURI.emplace(record->normalizedURI(), queueRecords.size());
        queueRecords.push_back(std::move(record));
    }

    std::vector<Entry> next;
    std::vector<bool> used(queueRecords.size(), false);
    std::vector<std::shared_ptr<WZTDeviceInfo>> queueCreated;
    for (const Entry& old : entries_) {
        const auto found = byURI.find(old.record->normalizedURI());
        if (found != byURI.end() && !used[found->second]) {
            used[found->second] = true;
            const WZTDeviceInfo& queue = *queueRecords[found->second];
            // Starts from the old fields to keep what the queue does not know. The name follows
            // the queue, while a model already known is kept.
            platform::Dictionary fields = old.record->infoDictionary();
            fields.erase(kWZTDeviceInfoIsQueueRemovedKey);
            fields.set(std::string(kWZTDeviceInfoQueueIDKey), *queue.queueID());
            fields.set(std::string(kWZTDeviceInfoNameKey), queue.name());
            if (old.record->model().empty()) fields.set(std::string(kWZTDeviceInfoModelNameKey), queue.model());
            auto merged = WZTDeviceInfo::deviceInfoWithDictionary(fields);
            // Reported as created when the old record had no queue or a removed one; a queue that
            // was there at the last read is not reported again.
            if (!hasLiveQueue(*old.record)) queueCreated.push_back(merged);
            next.push_back({std::move(merged), old.added});
        } else if (old.record->queueID() && !old.record->isQueueRemoved()) {
            // The queue ID is left in place. If the queue is still gone at the next read, the flag
            // sends this entry to the last branch, so it does not count as a change again.
            platform::Dictionary fields = old.record->infoDictionary();
            fields.set(std::string(kWZTDeviceInfoIsQueueRemovedKey), true);
            next.push_back({WZTDeviceInfo::deviceInfoWithDictionary(fields), old.added});
        } else {
            next.push_back(old);
        }
    }
    for (std::size_t i = 0; i < queueRecords.size(); ++i)
        if (!used[i]) next.push_back({queueRecords[i], false});

    std::vector<std::shared_ptr<WZTDeviceInfo>> before, after;
    for (const Entry& e : entries_) before.push_back(e.record);
    for (const Entry& e : next) after.push_back(e.record);
    entries_ = std::move(next);
    auto& center = platform::NotificationCenter::defaultCenter();
    auto self = shared_from_this();
    if (!sameList(before, after)) center.post(kWZTDeviceDataSourceDeviceListDidChangeNotification, self);
    for (const auto& record : queueCreated)
        center.post(kWZTQueueIsCreatedForDeviceNotification, self,
                    platform::Dictionary{{std::string(kWZTDeviceUserInfoKey), record->infoDictionary()}});
}

long WZTDeviceSelection::indexOf(const WZTDeviceInfo& record) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (*entries_[i].record == record) return static_cast<long>(i);
    return -1;
}

std::shared_ptr<WZTDeviceInfo> WZTDeviceSelection::deviceAtIndex(std::size_t index) const {
    return index < entries_.size() ? entries_[index].record : nullptr;
}

// Returns just the records that were new; null pointers and devices already in the list are passed
// over. A device given twice is added once, because the first copy is in entries_ by the time the
// second is checked.
std::vector<std::shared_ptr<WZTDeviceInfo>> WZTDeviceSelection::addDevices(
    const std::vector<std::shared_ptr<WZTDeviceInfo>>& devices) {
    std::vector<std::shared_ptr<WZTDeviceInfo>> added;
    for (const auto& device : devices) {
        if (!device || indexOf(*device) >= 0) continue;
        platform::Dictionary fields = device->infoDictionary();
        // The queue fields are left to applyQueues: without them, the next read that finds a queue
        // at this URI reports it as created.
        fields.erase(kWZTDeviceInfoQueueIDKey);
        fields.erase(kWZTDeviceInfoIsQueueRemovedKey);
        auto record = WZTDeviceInfo::deviceInfoWithDictionary(fields);
        if (!record) continue;
        entries_.push_back({record, true});
        added.push_back(std::move(record));
    }
    if (added.empty()) return added;
    storeAddedDevices();
    platform::Array dictionaries;
    for (const auto& r : added) dictionaries.emplace_back(r->infoDictionary());
    auto& center = platform::NotificationCenter::defaultCenter();
    auto self = shared_from_this();
    center.post(kWZTDeviceDataSourceDeviceListDidChangeNotification, self);
    center.post(kWZTDeviceDataSourceDidAddDeviceNotification, self,
                platform::Dictionary{{std::string(kWZTDeviceDataSourceAddedDevicesKey), std::move(dictionaries)}});
    return added;
}

void WZTDeviceSelection::removeDevices(const std::vector<std::shared_ptr<WZTDeviceInfo>>& devices) {
    bool removed = false, storedChanged = false;
    for (const auto& device : devices) {
        if (!device) continue;
        const long at = indexOf(*device);
        // A device with a live queue is skipped, as it would come back with the next read.
        if (at < 0 || hasLiveQueue(*entries_[at].record)) continue;
        // Must be read before the erase. Removing an entry that came just from a queue needs no
        // write, as such entries are not stored.
        storedChanged = storedChanged || entries_[at].added;
        entries_.erase(entries_.begin() + at);
        removed = true;
    }
    if (storedChanged) storeAddedDevices();
    if (removed) platform::NotificationCenter::defaultCenter().post(kWZTDeviceDataSourceDeviceListDidChangeNotification,
                                                                    shared_from_this());
}

void WZTDeviceSelection::informAboutSelectedDevice(const std::shared_ptr<WZTDeviceInfo>&) { reloadQueues(); }

// Stored items are checked one by one: an item needs a supported URI of at most 4096 bytes and
// must not repeat a listed device. Items that fail are counted and skipped, so one bad item does
// not lose the others.
void WZTDeviceSelection::loadAddedDevices() {
    const auto stored = defaults_.arrayForKey(kWZTDeviceSelectionAddedDevicesKey);
    if (!stored) return;
    std::size_t skipped = 0;
    for (const platform::Value& item : *stored) {
        if (entries_.size() >= kMaxStoredDevices) {
            ++skipped;
            continue;
        }
        const platform::Dictionary* fields = item.dictionary();
        const platform::Value* uri = fields ? fields->find(kWZTDeviceInfoURIKey) : nullptr;
        if (!uri || !uri->string() || uri->string()->size() > kMaxStoredURILength ||
            !WZTTransport::isURISupported(*uri->string())) {
            ++skipped;
            continue;
        }
        auto record = WZTDeviceInfo::deviceInfoWithDictionary(storedFields(*fields));
        if (!record || indexOf(*record) >= 0) {
            ++skipped;
            continue;
        }
        entries_.push_back({std::move(record), true});
    }
    if (skipped && WZTFileLogEnabled()) WZTFileLog("Skipped %zu stored devices that are not device records", skipped);
}

void WZTDeviceSelection::storeAddedDevices() {
    platform::Array stored;
    for (const Entry& e : entries_)
        if (e.added) stored.emplace_back(storedFields(e.record->infoDictionary()));
    platform::Error error;
    if (!defaults_.setObject(kWZTDeviceSelectionAddedDevicesKey, std::move(stored), &error) && WZTFileLogEnabled())
        WZTFileLog("Cannot store the added devices: %s", error.localizedDescription().c_str());
}
