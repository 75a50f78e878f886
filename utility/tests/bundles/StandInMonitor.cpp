// The stand-in status monitor "Universal.orvanemonitor": a strip with the device's state and
// its supplies, read from the umbrella's status interfaces (ADMStatusFactory) while started,
// and the lost-device notice when a device that answered stops answering.
#include <algorithm>
#include <memory>

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "StandInMonitorControl.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTMonitor.h"
#include "common-lib/WZTTransport.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatus.h"
#include "device-model/ADMStatusFactory.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

// Polls a device's status twice a second while started and shows it as supply bars beside two
// lines of text. start() opens the status interfaces, makes sure the view exists and runs the
// timer; each tick calls refresh(), which reads the interfaces and rewrites the labels and bars.
// stop() ends the timer and lets the interfaces go. answered_ carries state from tick to tick, so
// that silence after an answer is reported as a lost device, while silence from the start only
// reads as connecting.
constexpr int kRefreshMilliseconds = 500;

QColor colourOfSupply(const std::string& name) {
    if (name == "Cyan") return QColor(0, 160, 220);
    if (name == "Magenta") return QColor(210, 30, 130);
    if (name == "Yellow") return QColor(240, 200, 0);
    if (name == "Black") return QColor(40, 40, 40);
    // Also reached when a supply has no colour name and its identifier is used instead, so such a
    // supply still gets a grey bar.
    return QColor(120, 120, 120);
}

// One bar per supply, filled to its level.
class LevelBars final : public QWidget {
public:
    struct Level {
        std::string name;
        int percent;
    };
    void setLevels(std::vector<Level> levels) {
        levels_ = std::move(levels);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        constexpr int barWidth = 14, gap = 8;
        int x = 0;
        for (const Level& level : levels_) {
            const QRect frame(x, 0, barWidth, height() - 1);
            painter.setPen(QColor(150, 150, 150));
            painter.setBrush(Qt::white);
            painter.drawRect(frame);
            // Multiplies before dividing to keep the integer precision. In a widget 52 high the
            // frame is 51, so 50% gives 50 * 50 / 100 = 25. The clamp keeps a level such as 140 at
            // the full 50 instead of running out of the frame.
            const int filled = (frame.height() - 1) * std::clamp(level.percent, 0, 100) / 100;
            painter.fillRect(QRect(x + 1, frame.bottom() - filled, barWidth - 1, filled), colourOfSupply(level.name));
            x += barWidth + gap;
        }
    }

private:
    std::vector<Level> levels_;
};

// One object serves two callers: the host uses the monitor side, and tests read counts and texts
// through the control side. The labels, bars and timer are raw pointers because the strip owns
// them as its Qt children.
class StandInUniversalMonitor final : public WZTMonitor, public StandInMonitorControl {
public:
    // Invalidates the interfaces even when the monitor is destroyed without having been stopped.
    ~StandInUniversalMonitor() override { closeInterfaces(); }

    QWidget* view() override {
        if (view_) return view_;
        auto* strip = new QWidget;
        strip->setObjectName(QStringLiteral("StandInMonitorView"));
        strip->setAutoFillBackground(true);
        QPalette palette = strip->palette();
        palette.setColor(QPalette::Window, QColor(236, 236, 236));
        strip->setPalette(palette);
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(16, 10, 16, 10);
        bars_ = new LevelBars;
        // Room for four bars, each taking 14 for itself and 8 for the gap, 88 in all. A fifth
        // would start at 88, outside the widget.
        bars_->setFixedWidth(4 * 22);
        row->addWidget(bars_);
        auto* lines = new QVBoxLayout;
        device_ = new QLabel;
        device_->setObjectName(QStringLiteral("deviceLine"));
        QFont bold = device_->font();
        bold.setBold(true);
        device_->setFont(bold);
        supplies_ = new QLabel;
        supplies_->setObjectName(QStringLiteral("suppliesLine"));
        lines->addStretch();
        lines->addWidget(device_);
        lines->addWidget(supplies_);
        lines->addStretch();
        row->addLayout(lines, 1);
        timer_ = new QTimer(strip);
        timer_->setInterval(kRefreshMilliseconds);
        // The timer belongs to the strip, which can outlive the monitor. A weak pointer lets a
        // late tick find nothing, and keeps the timer from holding the monitor alive.
        std::weak_ptr<WZTMonitor> weak = weak_from_this();
        QObject::connect(timer_, &QTimer::timeout, strip, [weak] {
            if (auto self = std::static_pointer_cast<StandInUniversalMonitor>(weak.lock())) self->refresh();
        });
        view_ = strip;
        refresh();
        return view_;
    }

    void start() override {
        WZTMonitor::start();
        ++starts;
        answered_ = false;
        openInterfaces();
        // The first call builds the strip and refreshes it, so answered_ and the interfaces must
        // be ready before it. On a later start the strip already exists, and the refresh at the
        // end brings it up to date.
        view();
        if (timer_) timer_->start();
        refresh();
    }

    void stop() override {
        WZTMonitor::stop();
        ++stops;
        if (timer_) timer_->stop();
        closeInterfaces();
        // Runs after the interfaces are gone, so the strip shows the paused or given state, no
        // supplies, and the connection's printer name.
        refresh();
    }

    void setDeviceState(const std::string& state) override {
        WZTMonitor::setDeviceState(state);
        states.push_back(state);
        refresh();
    }

    void reportUnreachable() override {
        // window() is the top-level widget around the strip, or the strip itself while it has no
        // parent, and listeners use it to tell which window lost its device.
        QWidget* window = view()->window();
        platform::NotificationCenter::defaultCenter().post(WZTDeviceIsUnreachableNotification, window);
    }

    std::string deviceLine() const override { return device_ ? device_->text().toStdString() : std::string(); }
    std::string suppliesLine() const override { return supplies_ ? supplies_->text().toStdString() : std::string(); }

private:
    void openInterfaces() {
        // A repeated start keeps the interfaces already open. Without a connection none are
        // opened, and refresh() goes on showing that it is connecting.
        if (deviceStatus_ || !_printerConnection) return;
        auto factory = ADMCoreFactory::newStatusFactory();
        auto record = _printerConnection->resolvedServiceInfo();
        if (!factory || !record) return;
        deviceStatus_ = factory->interfaceForProtocol<ADMDeviceStatus>(record);
        suppliesStatus_ = factory->interfaceForProtocol<ADMSuppliesStatus>(record);
    }
    // A second call finds null pointers and does nothing, so the destructor may follow stop().
    void closeInterfaces() {
        if (deviceStatus_) deviceStatus_->invalidate();
        if (suppliesStatus_) suppliesStatus_->invalidate();
        deviceStatus_.reset();
        suppliesStatus_.reset();
    }

    // Prefers the model name the device reports; when that is missing or empty, or no interface is
    // open, the connection's name is used.
    std::string name() const {
        if (deviceStatus_)
            if (auto model = deviceStatus_->humanReadableModelName(); model && !model->empty()) return *model;
        return _printerConnection ? _printerConnection->printerName() : std::string();
    }

    void refresh() {
        // Before view() has run there are no labels to fill. A state set that early is kept by the
        // base class and shown once the strip is built.
        if (!device_) return;
        std::string state;
        std::vector<LevelBars::Level> levels;
        std::string supplies;
        if (!isStarted()) {
            state = deviceState().empty() ? "Paused" : deviceState();
        } else if (!deviceStatus_ || !deviceStatus_->isReachable()) {
            state = answered_ ? "Not responding" : "Connecting…";
            // A device that answered and stopped: the host is told once, then stops this monitor.
            if (answered_) {
                // Cleared before posting because a listener may call stop() during the post, which
                // enters refresh() again. The early return keeps this outer call from writing its
                // older text over what stop() has just shown.
                answered_ = false;
                reportUnreachable();
                return;
            }
        } else {
            answered_ = true;
            const std::vector<std::int64_t> codes = deviceStatus_->allDeviceStates();
            // No codes, or a single 0, reads as ready. Codes 3 and 7 give "State 3, 7".
            if (codes.empty() || (codes.size() == 1 && codes[0] == 0)) {
                state = "Ready";
            } else {
                for (std::int64_t code : codes) state += (state.empty() ? "State " : ", ") + std::to_string(code);
            }
            if (suppliesStatus_) {
                for (const std::string& id : suppliesStatus_->suppliesIdentifiers()) {
                    const std::string colour = suppliesStatus_->supplyColorNameForIdentifier(id).value_or(id);
                    const auto level = suppliesStatus_->supplyLevelForIdentifier(id);
                    if (!supplies.empty()) supplies += WZTMonitor::statusLineSeparator();
                    // A supply without a level is listed by name alone and gets an empty bar; Cyan
                    // at 40 reads "Cyan 40%".
                    supplies += colour + (level ? " " + std::to_string(*level) + "%" : std::string());
                    levels.push_back({colour, level ? static_cast<int>(*level) : 0});
                }
            }
        }
        const std::string who = name();
        device_->setText(QString::fromStdString(who.empty() ? state : who + ": " + state));
        supplies_->setText(QString::fromStdString(supplies));
        // levels stays empty unless the device answered, so the bars disappear when the monitor is
        // stopped or still connecting.
        bars_->setLevels(std::move(levels));
    }

    QLabel* device_ = nullptr;
    QLabel* supplies_ = nullptr;
    LevelBars* bars_ = nullptr;
    QTimer* timer_ = nullptr;
    bool answered_ = false;  // the device answered since the last start
    // Either pointer can be null while the monitor is started, so refresh() tests each one before
    // using it.
    std::shared_ptr<ADMDeviceStatus> deviceStatus_;
    std::shared_ptr<ADMSuppliesStatus> suppliesStatus_;
};

}  // namespace

PLATFORM_REGISTER_CLASS(StandInUniversalMonitor, "WZTMonitor");
