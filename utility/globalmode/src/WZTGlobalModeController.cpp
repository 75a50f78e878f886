/*
 * Runs a study plug-in from lookup to the end of its window. A start goes through the validation,
 * whose result either starts the study's task or shows an alert; the study then hands over a view,
 * which is put in a window and flipped in. Callbacks hold the controller weakly, and a per-task
 * generation number drops those of a replaced or cancelled validation. One start handler is shared
 * by all the ways a start can end: whichever comes first moves it out and calls it.
 */
#include "utility/globalmode/WZTGlobalModeController.h"

#include <QCloseEvent>
#include <QLayout>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTInfoPanel.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTPluginLocation.h"
#include "common-lib/WZTProgressPanel.h"
#include "common-lib/WZTWindowEffectsAnimator.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Alert.h"
#include "platform/gui/DelayedPerform.h"

using platform::Dictionary;
using platform::Error;
using platform::Value;

// Defined out of line so that, on platforms with key functions, the vtable and type information
// are emitted here; the cast of plug-in objects in the validation relies on that type information.
KVRTaskController::~KVRTaskController() = default;

namespace {

constexpr double kProgressWaitSeconds = 0.5;
constexpr double kFlipDelaySeconds = 0.1;
// The action names are keys: a delayed call is cancelled by the same target, action and argument
// it was set with, so both places must use the same ones.
constexpr std::string_view kProgressWaitAction = "progressWaitDidEnd";
constexpr std::string_view kFlipAction = "performHorizontalFlipToGlobalMode:";

// Null parameters and a missing name both give an empty string, which the callers treat as no
// task.
std::string taskNameOf(const Dictionary* parameters) {
    const Value* name = parameters ? parameters->find(kWZTModeTaskNameKey) : nullptr;
    return name ? name->stringOr() : std::string();
}

// For example, "ProductImprovementStudy" gives "ProductImprovementStudy.vytask".
std::string bundleFileName(const std::string& taskName) {
    return taskName + "." + std::string(kKVRTaskPluginExtension);
}

Error missingSoftwareError(const std::string& taskName) {
    return Error(std::string(kKVRErrorDomain), kKVRErrorMissingSoftware,
                 Dictionary{{std::string(kKVRMissingSoftwareIdentifiers), platform::Array{Value(bundleFileName(taskName))}}});
}

// The records' fields of the parameters' devices; entries without a URI are left out.
std::vector<Dictionary> devicesOf(const Dictionary* parameters) {
    std::vector<Dictionary> out;
    const Value* devices = parameters ? parameters->find(kWZTModeDevicesKey) : nullptr;
    // Parameters without a device array are not refused: the validation then runs over an empty
    // list.
    if (!devices || !devices->array()) return out;
    for (const Value& v : *devices->array()) {
        if (!v.dictionary()) continue;
        const Value* uri = v.dictionary()->find(kWZTDeviceInfoURIKey);
        // Guarantees that each returned record has a URI, so later code dereferences the result of
        // find without a null check.
        if (!uri || uri->stringOr().empty()) continue;
        out.push_back(*v.dictionary());
    }
    return out;
}

// As a set, neither order nor repeats matter when two requests are compared. Two records with one
// URI give one element here, while the record list, and so the URIs sent to the study, keeps both.
std::set<std::string> uriSetOf(const std::vector<Dictionary>& devices) {
    std::set<std::string> out;
    for (const auto& d : devices) out.insert(WZTDeviceInfo::normalizeURI(d.find(kWZTDeviceInfoURIKey)->stringOr()));
    return out;
}

bool isOnlineDevicesError(const Error& error) {
    return error && error.domain() == kKVRErrorDomain && error.code() == kKVRErrorOnlineDevices;
}

// Frees a panel on the next pass of Qt's event loop: it may be ending inside its own handler.
template <class T>
void disposeLater(std::unique_ptr<T> object) {
    // release() hands the object to the timer's function, so the owner's pointer is already empty
    // when this returns; a null object sets no timer.
    if (object) QTimer::singleShot(0, [raw = object.release()] { delete raw; });
}

// The study's window: titled and miniaturizable, with no close button; the study ends it.
class StudyWindow final : public QWidget {
public:
    // CustomizeWindowHint turns off the default title bar buttons, so just the hints named here
    // appear.
    StudyWindow() : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint) {
        setObjectName("WZTGlobalModeWindow");
    }

protected:
    // Also refuses a close that comes without a button, such as a keyboard shortcut or a call of
    // close(). That is why the controller hides or deletes this window instead of closing it.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

}  // namespace

// What the blocks of one mode start share.
struct WZTGlobalModeController::StartState {
    bool progressShown = false;
    bool validationFinished = false;
    bool waitArmed = false;    // the 0.5 s timer is set
    bool waitElapsed = false;  // it fired
    std::string pendingTitle;  // the latest title while waiting
    // Cancels this start's wait when run; stays empty when the result came before the validation
    // call returned.
    WZTModeValidationID identifier;
};

// The constructor is private, so make_shared can't reach it. Shared ownership is required:
// weak_from_this and shared_from_this are used for the callbacks.
std::shared_ptr<WZTGlobalModeController> WZTGlobalModeController::create(Environment environment) {
    return std::shared_ptr<WZTGlobalModeController>(new WZTGlobalModeController(std::move(environment)));
}

// The base class is initialised first and copies what it needs; only then is environment moved
// into env_.
WZTGlobalModeController::WZTGlobalModeController(Environment environment)
    : WZTGlobalModeTaskHost({environment.defaults, environment.countryCode,
                             environment.bundle ? environment.bundle->infoDictionary() : Dictionary{}}),
      env_(std::move(environment)) {}

// Delayed calls and observers go first, so none can reach a half-destroyed controller. Callbacks
// triggered by the cancels and by endSheet find their weak pointer expired and do nothing.
WZTGlobalModeController::~WZTGlobalModeController() {
    platform::gui::DelayedPerform::cancelAll(this);
    enteringObserver_.reset();
    leavingObserver_.reset();
    for (auto& [name, validation] : taskNameToTaskPluginMap_)
        if (validation) validation->cancelTaskApplicabilityValidation();
    if (progressPanel_) progressPanel_->endSheet(0);
    // Takes the study's view with it, since the view is a child of the window. The QPointer is
    // null if the window has already gone, and deleting null does nothing.
    delete window_.data();
}

Value WZTGlobalModeController::modeDevicesValue(const std::vector<std::shared_ptr<WZTDeviceInfo>>& records) {
    platform::Array out;
    for (const auto& r : records)
        if (r) out.emplace_back(r->infoDictionary());
    return Value(std::move(out));
}

// Availability

platform::ClassRef WZTGlobalModeController::taskClass(const std::string& taskName) {
    auto cached = taskNameToTaskClassMap_.find(taskName);
    // A cached miss is returned too, so a plug-in that was not found or did not load is not tried
    // again. lastError_ is set on the first miss alone, which is why callers make their own error.
    if (cached != taskNameToTaskClassMap_.end()) return cached->second;
    platform::ClassRef found;
    // Each step may fail (no location, no bundle, no load, no class of this bundle), and all of
    // them leave found null, recorded below as missing.
    if (auto location = pluginLocationForBundleWithName(bundleFileName(taskName))) {
        platform::Error error;
        auto bundle = platform::Bundle::open(*location, &error);
        if (bundle && bundle->load(&error)) {
            const std::string principal = bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringOr();
            // The bundle's own class: one of another bundle under the same name is never taken.
            for (const auto& cls : platform::ClassRegistry::shared().classesNamed(principal))
                if (cls->bundle == bundle) found = cls;
        } else {
            WZTLogLine("WZTGlobalModeController: " + *location + " did not load: " + error.localizedDescription());
        }
    }
    taskNameToTaskClassMap_[taskName] = found;
    if (!found) lastError_ = missingSoftwareError(taskName);
    return found;
}

// Not a mere query: the first call for a task name opens and loads the plug-in bundle, and later
// ones answer from the cache.
bool WZTGlobalModeController::isModeAvailableWithParameters(const Dictionary* parameters) {
    const std::string name = taskNameOf(parameters);
    if (name.empty()) return false;
    return taskClass(name) != nullptr;
}

// Validation

WZTModeValidationID WZTGlobalModeController::startValidatingModeApplicabilityWithParameters(
    const Dictionary* parameters, ProgressHandler progressHandler, ModeHandler completionHandler) {
    // Without a handler nobody could receive the result, so nothing is started.
    if (!completionHandler) return nullptr;
    const std::string name = taskNameOf(parameters);
    if (name.empty()) {
        // The handler runs before this method returns, and the null identifier tells the caller
        // there is nothing to cancel. The other immediate answers below work the same way.
        completionHandler(false, Error());
        return nullptr;
    }
    platform::ClassRef cls = taskClass(name);
    if (!cls) {
        completionHandler(false, missingSoftwareError(name));
        return nullptr;
    }
    const std::vector<Dictionary> devices = devicesOf(parameters);
    const std::set<std::string> uris = uriSetOf(devices);
    // Before the first validation, and after the stop button, devices_ has no value. That equals
    // no set, not even an empty one, so such a request always validates.
    const bool sameDevices = devices_ && *devices_ == uris;
    const bool running = isValidating(name);

    // The same devices while their validation runs: wait for its result with the others.
    if (running && sameDevices) {
        // The id lets this caller withdraw alone, leaving the others that wait for the same
        // result.
        const std::uint64_t id = nextHandlerId_++;
        applicabilityHandlers_[name].push_back({id, std::move(completionHandler)});
        return identifierFor(name, id);
    }
    // The same devices with nothing running: the recorded result, unless it asks to try again.
    if (!running && sameDevices && !isOnlineDevicesError(lastError_)) {
        // A positive answer needs three things: the recorded flag, a task controller to start and
        // no recorded error. operator[] adds a false entry for a task with no result yet.
        const bool applicable = taskApplicabilities_[name] && taskNameToTaskControllerMap_.count(name);
        completionHandler(applicable && !lastError_, lastError_);
        return nullptr;
    }
    // Other devices: the running validation gives way; its waiting handlers get the new result.
    if (running) {
        auto validation = taskNameToTaskPluginMap_[name];
        taskNameToTaskPluginMap_.erase(name);
        // Raised before the cancel, so a completion handler that the study calls from inside it is
        // already out of date. For example, a first validation runs as generation 1; replacing it
        // gives 2 here and 3 below, and only callbacks made for 3 pass.
        ++generations_[name];
        if (validation) validation->cancelTaskApplicabilityValidation();
    }
    const std::uint64_t id = nextHandlerId_++;
    // Appended to the list a replaced validation left behind, so old and new callers all get the
    // one result. The entry must exist before the study is called, since isValidating depends on
    // it.
    applicabilityHandlers_[name].push_back({id, std::move(completionHandler)});
    devices_ = uris;
    // The study may ask its host for model or serial number as soon as validation starts, so the
    // records are set before that.
    setDevices(devices);

    const std::uint64_t generation = ++generations_[name];
    std::weak_ptr<WZTGlobalModeController> weak = weak_from_this();
    // The result is null when the class makes something other than a KVRTaskController; that is
    // reported to every waiting handler as missing software.
    auto task = std::dynamic_pointer_cast<KVRTaskController>(cls->make());
    if (!task) {
        validationResult(name, nullptr, missingSoftwareError(name));
        return nullptr;
    }
    std::vector<std::string> deviceURIs;
    for (const auto& d : devices) deviceURIs.push_back(d.find(kWZTDeviceInfoURIKey)->stringOr());
    // The controller while this validation is the running one; a replaced or cancelled one's
    // progress and result are dropped.
    auto current = [weak, name, generation]() -> std::shared_ptr<WZTGlobalModeController> {
        auto self = weak.lock();
        if (!self) return nullptr;
        auto g = self->generations_.find(name);
        // Both tests are needed. The generation drops callbacks of a replaced validation, and
        // isValidating drops a second call after validationResult has removed the waiting list.
        return g != self->generations_.end() && g->second == generation && self->isValidating(name) ? self : nullptr;
    };
    // A fresh instance serves just for asking; the task that will run is the one given to the
    // completion handler. That handler may run before this call returns, which the check below
    // deals with.
    auto validation = task->startValidatingTaskApplicabilityForDeviceURIs(
        deviceURIs, this, ~0ULL, 0,
        [current, progressHandler](double progress, const std::string& title) {
            if (current() && progressHandler) progressHandler(progress, title);
        },
        [current, name](std::shared_ptr<KVRTaskController> controller, const Error& error) {
            if (auto self = current()) self->validationResult(name, std::move(controller), error);
        });
    // current() also fails when the handler list has gone, which is how a result delivered during
    // the call shows up.
    if (!current()) {
        // The result came already (or the request was replaced meanwhile).
        if (validation && generations_[name] != generation) validation->cancelTaskApplicabilityValidation();
        return nullptr;
    }
    // Stored only now, so a replacement made during the call could not find this validation to
    // cancel it; the branch above does that instead.
    if (validation) taskNameToTaskPluginMap_[name] = std::move(validation);
    return identifierFor(name, id);
}

// The returned function holds the controller weakly and names its waiter by id, so running it late
// or twice finds no match and does nothing.
WZTModeValidationID WZTGlobalModeController::identifierFor(const std::string& taskName, std::uint64_t id) {
    std::weak_ptr<WZTGlobalModeController> weak = weak_from_this();
    return std::make_shared<std::function<void()>>([weak, taskName, id] {
        if (auto self = weak.lock()) self->cancelWaitingHandler(taskName, id);
    });
}

void WZTGlobalModeController::cancelWaitingHandler(const std::string& taskName, std::uint64_t id) {
    auto waiting = applicabilityHandlers_.find(taskName);
    if (waiting == applicabilityHandlers_.end()) return;  // the result has come
    auto& list = waiting->second;
    const auto before = list.size();
    std::erase_if(list, [id](const Waiting& w) { return w.id == id; });
    // The validation is cancelled only when nobody else waits for it.
    if (list.size() != before && list.empty()) forgetValidation(taskName);
}

void WZTGlobalModeController::forgetValidation(const std::string& taskName) {
    // The pointer is taken out and all bookkeeping finished before the cancel, so a completion
    // handler called from inside it meets a new generation and no waiting list, and is dropped.
    auto validation = taskNameToTaskPluginMap_[taskName];
    taskNameToTaskPluginMap_.erase(taskName);
    applicabilityHandlers_.erase(taskName);
    ++generations_[taskName];
    if (validation) validation->cancelTaskApplicabilityValidation();
}

void WZTGlobalModeController::cancelValidatingModeApplicabilityWithID(const WZTModeValidationID& identifier) {
    if (identifier && *identifier) (*identifier)();
}

void WZTGlobalModeController::validationResult(const std::string& taskName, std::shared_ptr<KVRTaskController> task,
                                               const Error& error) {
    const bool applicable = task != nullptr;
    // The result is recorded before any handler runs, because startValidationDidFinish looks up
    // the task controller in the map.
    taskApplicabilities_[taskName] = applicable;
    if (applicable) {
        taskNameToTaskControllerMap_[taskName] = std::move(task);
        lastError_ = Error();
    } else {
        lastError_ = error;
    }
    // The list is moved out and its entry erased before the calls. A handler may then start
    // another validation of this task without changing the vector being walked, and isValidating
    // already answers false.
    std::vector<Waiting> handlers;
    if (auto w = applicabilityHandlers_.find(taskName); w != applicabilityHandlers_.end()) {
        handlers = std::move(w->second);
        applicabilityHandlers_.erase(w);
    }
    taskNameToTaskPluginMap_.erase(taskName);
    for (auto& waiting : handlers) waiting.handler(applicable, error);
}

// Starting the mode

void WZTGlobalModeController::startModeWithParameters(const Dictionary* parameters, ModeHandler completionHandler) {
    const std::string name = taskNameOf(parameters);
    if (name.empty()) {
        if (completionHandler) completionHandler(false, Error());
        return;
    }
    // Set before the validation begins, since a refusal may arrive inside that call and
    // alertDidEnd then needs the handler.
    startModeCompletionHandler_ = std::move(completionHandler);
    auto state = std::make_shared<StartState>();
    std::weak_ptr<WZTGlobalModeController> weak = weak_from_this();
    // Both callbacks share state, which therefore lives as long as either of them does.
    WZTModeValidationID identifier = startValidatingModeApplicabilityWithParameters(
        parameters,
        [weak, state](double, const std::string& title) {
            if (auto self = weak.lock()) self->startProgress(state, title);
        },
        [weak, state, name](bool applicable, const Error& error) {
            if (auto self = weak.lock()) self->startValidationDidFinish(state, name, applicable, error);
        });
    // A result that came during the call has already finished the state, so there is nothing left
    // to cancel.
    if (!state->validationFinished) state->identifier = std::move(identifier);
}

// Called for each progress report of the study. With a first report "A" at 0.1 s and a second "B"
// at 0.4 s, the timer set by the first fires at 0.6 s and shows "B". Reports after that go
// straight to showProgress.
void WZTGlobalModeController::startProgress(const std::shared_ptr<StartState>& state, const std::string& title) {
    if (state->validationFinished) return;
    if (!state->progressShown && !state->waitElapsed) {
        // A quick validation shows no sheet: wait 0.5 s from the first progress call.
        state->pendingTitle = title;
        if (!state->waitArmed) {
            state->waitArmed = true;
            std::weak_ptr<WZTGlobalModeController> weak = weak_from_this();
            std::weak_ptr<StartState> weakState = state;
            platform::gui::DelayedPerform::perform<StartState>(
                state, kProgressWaitAction,
                [weak, weakState](StartState&, const Value&) {
                    auto self = weak.lock();
                    auto s = weakState.lock();
                    if (!self || !s) return;
                    // Set even when no sheet follows, because startProgress reads it to know that
                    // the waiting time is over.
                    s->waitElapsed = true;
                    if (s->validationFinished || s->progressShown) return;
                    self->showProgress(s, s->pendingTitle);
                },
                Value(), kProgressWaitSeconds);
        }
        return;
    }
    showProgress(state, title);
}

void WZTGlobalModeController::showProgress(const std::shared_ptr<StartState>& state, const std::string& title) {
    if (state->validationFinished) return;
    if (state->progressShown) {
        // A null handler and an empty button title change the text alone; the button and the stop
        // handler stay as they are.
        startModalProgress(-1.0, title, std::string(), nullptr);
        return;
    }
    std::weak_ptr<WZTGlobalModeController> weak = weak_from_this();
    // The sheet's stop handler holds the state weakly: the state lives with the blocks.
    std::weak_ptr<StartState> weakState = state;
    // Set before the call, as the handler may run inside it.
    state->progressShown = true;
    startModalProgress(-1.0, title, com_orvane_ch_localizedStringForKey(kWZTCancelButtonTitle, ""),
                       [weak, weakState](long long code) {
                           auto self = weak.lock();
                           auto s = weakState.lock();
                           if (!self || !s) return;
                           if (code == kKVRProgressReplaced) {
                               // The sheet now belongs to another handler. Clearing the flag keeps
                               // startValidationDidFinish from taking that sheet down when this
                               // start's result comes.
                               s->progressShown = false;
                           } else if (code == kKVRProgressStopped) {
                               // Forgets the devices, so the next start with the same ones
                               // validates anew instead of being answered from the recorded
                               // result.
                               self->devices_.reset();
                               self->setDevices({});
                               // Set before the cancel, so a late progress report can't bring the
                               // sheet back.
                               s->validationFinished = true;
                               platform::gui::DelayedPerform::cancel(s, kProgressWaitAction, Value());
                               // Moved to a local first: cancelling drops the waiting handler,
                               // which holds a reference to the state that owns the identifier.
                               WZTModeValidationID identifier = std::move(s->identifier);
                               self->cancelValidatingModeApplicabilityWithID(identifier);
                               if (auto handler = std::move(self->startModeCompletionHandler_)) {
                                   // A moved-from std::function has an unspecified value, so it is
                                   // cleared by hand; otherwise a later end of this start could
                                   // call the handler again. The same pattern is used wherever
                                   // this handler is taken.
                                   self->startModeCompletionHandler_ = nullptr;
                                   handler(false, Error());
                               }
                           }
                       });
}

void WZTGlobalModeController::startValidationDidFinish(const std::shared_ptr<StartState>& state,
                                                       const std::string& taskName, bool applicable,
                                                       const Error& error) {
    // The flag and the cancelled timer together make sure no progress sheet appears after the
    // result.
    state->validationFinished = true;
    state->identifier.reset();
    platform::gui::DelayedPerform::cancel(state, kProgressWaitAction, Value());
    auto recorded = taskNameToTaskControllerMap_.find(taskName);
    if (applicable && recorded != taskNameToTaskControllerMap_.end() && recorded->second) {
        // The map keeps its own reference, so a study that ends inside startTaskWithViewHost,
        // which clears currentTaskController_, is not destroyed by that.
        currentTaskController_ = recorded->second;
        std::weak_ptr<WZTGlobalModeController> weak = weak_from_this();
        currentTaskController_->startTaskWithViewHost(
            this, [weak](long long result, const Dictionary& values, const Error& studyError) {
                if (auto self = weak.lock()) self->studyDidEnd(result, values, studyError);
            });
        // Read after the start on purpose: if the study gave its own progress handler meanwhile,
        // the flag was cleared through kKVRProgressReplaced and the sheet is left to the study.
        if (state->progressShown) stopModalProgress();
        return;
    }
    if (state->progressShown) stopModalProgress();
    // Codes count only in the study's own domain. Code 4 there selects the text for unsuitable
    // devices and 8 the one for online devices; code 1, or a 4 from another domain, shows the
    // title without a description.
    const long long code = error && error.domain() == kKVRErrorDomain ? error.code() : 0;
    const char* description = code == kKVRErrorNotApplicable   ? "HaldenUnavailableAlertDescription"
                              : code == kKVRErrorOnlineDevices ? "HaldenUnavailableForOnlineDevicesAlertDescription"
                                                               : nullptr;
    disposeLater(std::move(alert_));
    alert_ = platform::gui::Alert::alertWithMessageText(
        QString::fromStdString(localized("HaldenUnavailableAlertTitle")),
        QString::fromStdString(localized("DeviceOKButtonTitle")), QString(), QString(),
        description ? QString::fromStdString(localized(description)) : QString());
    std::weak_ptr<WZTGlobalModeController> weak = weak_from_this();
    QWidget* window = currentWindow();
    // error is captured by value, because the reference may no longer be valid when the user
    // closes the alert.
    if (!window || !alert_->beginSheetModalForWindow(window, [weak, error](int code) {
            if (auto self = weak.lock()) self->alertDidEnd(code, error);
        }))
        alertDidEnd(platform::gui::kAlertDefaultReturn, error);  // no window for it: the mode still ends
}

// The button does not matter: the alert has a single one, and the start fails with the
// validation's error either way.
void WZTGlobalModeController::alertDidEnd(int, const Error& error) {
    if (auto handler = std::move(startModeCompletionHandler_)) {
        startModeCompletionHandler_ = nullptr;
        handler(false, error);
    }
}

void WZTGlobalModeController::studyDidEnd(long long result, const Dictionary& values, const Error& error) {
    const Value* postalCode = values.find(kKVRResultPostalCode);
    // The country is stored together with the code, because the host answers a stored postal code
    // only while that country matches the locale. Failed runs and values that are not strings
    // leave both preferences alone.
    if (result == kKVRTaskResultSuccess && postalCode && postalCode->isString() && defaults()) {
        (void)defaults()->setObject(kWZTZIPCodeCountryPreferenceKey, Value(currentCountry()));
        (void)defaults()->setObject(kWZTZIPCodePreferenceKey, *postalCode);
    }
    performHorizontalFlipToGlobalMode(false);
    currentTaskController_.reset();
    // Still set only if the flip in has not finished, so this reports a start that never
    // completed. After a finished flip the handler has been used and nothing is called.
    if (auto handler = std::move(startModeCompletionHandler_)) {
        startModeCompletionHandler_ = nullptr;
        handler(false, error);
    }
}

// The study's window and the flip

QWidget* WZTGlobalModeController::currentWindow() const {
    // Null when there is no shell, no current controller or no window yet; callers treat all three
    // alike, as having nothing to attach a sheet to.
    WZTWindowControllerBase* current = env_.shell ? env_.shell->currentWindowController() : nullptr;
    return current ? current->window() : nullptr;
}

void WZTGlobalModeController::transitionToView(QWidget* view, const std::string&) {
    if (!view) return;
    QWidget* source = currentWindow();
    // The window of an earlier study stays in window_ after its flip out; it is freed here or in
    // the destructor.
    if (window_ && window_ != source) window_->deleteLater();
    auto* window = new StudyWindow;
    // Starts at the place of the window it replaces; the fixed size set below then overrides the
    // copied width and height.
    if (source) window->setGeometry(source->geometry());
    window->setWindowTitle(QString::fromStdString(name() + " - " + (currentTaskController_ ? currentTaskController_->taskName() : std::string())));
    // The fitting size of a view with a layout: its hint within its minimum.
    const QSize size = view->layout() ? view->sizeHint().expandedTo(view->minimumSize()) : view->size();
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Makes the view a child of the window, which owns it from here on.
    layout->addWidget(view);
    // For example, a view with a layout, a hint of 480 x 300 and a minimum of 500 x 200 gives 500
    // x 300. Growing to at least 1 x 1 covers an empty or invalid size.
    window->setFixedSize(size.expandedTo(QSize(1, 1)));
    window_ = window;
    // The focus chain is circular and may lead back to the window itself, so focus is set only on
    // a widget inside it. The view must already be in the layout for isAncestorOf to hold.
    if (QWidget* next = view->nextInFocusChain(); next && next != window && window->isAncestorOf(next)) next->setFocus();
    // Tells performHorizontalFlipToGlobalMode(false) that the delayed flip can still be called
    // off.
    flipInPending_ = true;
    platform::gui::DelayedPerform::perform<WZTGlobalModeController>(
        shared_from_this(), kFlipAction,
        [](WZTGlobalModeController& self, const Value&) {
            self.flipInPending_ = false;
            self.performHorizontalFlipToGlobalMode(true);
        },
        Value(true), kFlipDelaySeconds);
}

void WZTGlobalModeController::performHorizontalFlipToGlobalMode(bool toGlobalMode) {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<WZTGlobalModeController> weak = weak_from_this();
    if (toGlobalMode) {
        flippedIn_ = true;
        // Read before this controller is made current; afterwards the shell would answer with this
        // controller and the way back would be lost.
        sourceWindowController_ = env_.shell ? env_.shell->currentWindowController() : nullptr;
        if (env_.shell) env_.shell->setCurrentWindowController(this);
        if (sourceWindowController_)
            center.post(kWZTCriticalTaskWillStartNotification, dynamic_cast<const void*>(sourceWindowController_));
        enteringAnimator_ = std::make_unique<WZTWindowEffectsAnimator>(
            sourceWindowController_ ? sourceWindowController_->window() : nullptr, window_);
        // The notice of this animator only: a flip out started meanwhile has its own.
        enteringObserver_ = center.addObserver(kWZTWindowEffectsAnimatorDidPerformFlip, enteringAnimator_.get(),
                                               [weak](const platform::Notification&) {
                                                   if (auto self = weak.lock()) self->enteringFlipAnimationDidFinish();
                                               });
        // Started once the observer is in place, so the finishing notice can't be missed. The way
        // out keeps the same order.
        enteringAnimator_->performHorizontalFlip();
        return;
    }
    if (flipInPending_) {
        // The study ended before the flip in began: nothing was turned, so nothing turns back.
        platform::gui::DelayedPerform::cancel(this, kFlipAction, Value(true));
        flipInPending_ = false;
        if (window_) window_->hide();
        return;
    }
    // Covers a study that ended without ever showing a view: there is no flip to undo and the
    // shell's mode stays as it is.
    if (!flippedIn_) return;
    // The source is null if its window controller was destroyed meanwhile; the animator then gets
    // no target window.
    leavingAnimator_ = std::make_unique<WZTWindowEffectsAnimator>(
        window_, sourceWindowController_ ? sourceWindowController_->window() : nullptr);
    leavingObserver_ = center.addObserver(kWZTWindowEffectsAnimatorDidPerformFlip, leavingAnimator_.get(),
                                          [weak](const platform::Notification&) {
                                              if (auto self = weak.lock()) self->leavingFlipAnimationDidFinish();
                                          });
    leavingAnimator_->performHorizontalFlip();
}

void WZTGlobalModeController::enteringFlipAnimationDidFinish() {
    // Empty if the study ended while the flip was running: studyDidEnd has then already answered
    // with false.
    if (auto handler = std::move(startModeCompletionHandler_)) {
        startModeCompletionHandler_ = nullptr;
        handler(true, Error());
    }
    enteringObserver_.reset();
}

void WZTGlobalModeController::leavingFlipAnimationDidFinish() {
    leavingObserver_.reset();
    flippedIn_ = false;
    // Null when windowControllerWillGo has cleared it. No notice is posted then, and the shell's
    // current controller becomes null before the mode switch.
    WZTWindowControllerBase* source = sourceWindowController_;
    if (source)
        platform::NotificationCenter::defaultCenter().post(kWZTCriticalTaskDidFinishNotification,
                                                           dynamic_cast<const void*>(source));
    if (env_.shell) env_.shell->setCurrentWindowController(source);
    sourceWindowController_ = nullptr;
    // Comes last, so the shell switches with the source already current and no flip state left in
    // this controller.
    if (env_.shell) env_.shell->switchToMode(1, nullptr);
}

void WZTGlobalModeController::windowControllerWillGo(WZTWindowControllerBase* controller) {
    // The pointer is not owned, and without this the flip out would use a destroyed controller.
    // Other controllers are ignored.
    if (controller && controller == sourceWindowController_) sourceWindowController_ = nullptr;
}

// Sheets


void WZTGlobalModeController::startModalProgress(double, const std::string& title, const std::string& stopTitle,
                                                 std::function<void(long long)> handler) {
    // There is one panel at a time, so a further call updates it in place. Empty texts keep what
    // is shown, and a null handler keeps the present one.
    if (progressPanel_) {
        if (!title.empty()) progressPanel_->setTitle(QString::fromStdString(title));
        if (!stopTitle.empty()) progressPanel_->setButtonTitle(QString::fromStdString(stopTitle));
        if (handler) {
            // The old handler hears that it was replaced before the new one is stored.
            if (auto old = std::move(progressCompletionHandler_)) old(kKVRProgressReplaced);
            progressCompletionHandler_ = std::move(handler);
        }
        return;
    }
    if (title.empty()) {
        // A sheet needs a title, so a first call without one is answered at once.
        if (handler) handler(kKVRProgressNoSheet);
        return;
    }
    progressPanel_ = std::make_unique<WZTProgressPanel>(QString::fromStdString(title));
    QWidget* window = currentWindow();
    if (!window) return;
    progressCompletionHandler_ = std::move(handler);
    progressPanel_->setButtonTitle(QString::fromStdString(
        !stopTitle.empty() ? stopTitle : com_orvane_ch_localizedStringForKey(kWZTCancelButtonTitle, "")));
    std::weak_ptr<WZTGlobalModeController> weak = weak_from_this();
    // The raw pointer is used only as an identity: progressSheetDidEnd compares it with the
    // current panel and never dereferences it.
    WZTProgressPanel* panel = progressPanel_.get();
    if (!progressPanel_->beginSheetModalForWindow(window, [weak, panel](int code) {
            if (auto self = weak.lock()) self->progressSheetDidEnd(panel, code);
        })) {
        // The window has another sheet: this one stays unshown, as without a window.
        progressCompletionHandler_ = nullptr;
    }
}

void WZTGlobalModeController::stopModalProgress() {
    if (!progressPanel_) return;
    progressCompletionHandler_ = nullptr;  // ended by program: the handler is not called
    // Taking the panel out first makes progressPanel_ null, so the end handler that endSheet may
    // trigger sees a different panel and returns early.
    std::unique_ptr<WZTProgressPanel> panel = std::move(progressPanel_);
    // A panel made without a window, or refused by one, was never shown and has no sheet to end.
    if (panel->isShown()) panel->endSheet(0);
    disposeLater(std::move(panel));
}

void WZTGlobalModeController::progressSheetDidEnd(WZTProgressPanel* panel, int returnCode) {
    if (panel != progressPanel_.get()) return;  // stopModalProgress ended it
    // progressPanel_ is empty before the handler runs, so the handler may start a new progress
    // sheet.
    disposeLater(std::move(progressPanel_));
    if (auto handler = std::move(progressCompletionHandler_)) {
        progressCompletionHandler_ = nullptr;
        // The button's code becomes 1000; any other return code is passed on unchanged.
        handler(returnCode == kWZTProgressPanelButtonReturnCode ? kKVRProgressStopped : returnCode);
    }
}

void WZTGlobalModeController::presentInformativeText(const std::string& text, std::function<void()> handler) {
    QWidget* window = currentWindow();
    if (window) {
        auto panel = WZTInfoPanel::infoPanel();
        panel->setText(QString::fromStdString(text));
        // Shared, so that the handler can be taken back and called below if the window refuses the
        // sheet.
        auto shared = std::make_shared<std::function<void()>>(std::move(handler));
        if (panel->beginSheetModalForWindow(window, [shared](int) {
                if (*shared) (*shared)();
            })) {
            // A panel from an earlier call may be the one whose handler is running now, so it is
            // not deleted on the spot.
            disposeLater(std::move(infoPanel_));
            infoPanel_ = std::move(panel);
            return;
        }
        handler = std::move(*shared);
    }
    // Reached without a window or when the sheet was refused: the study is told at once and does
    // not wait for a panel nobody sees.
    if (handler) handler();
}

std::string WZTGlobalModeController::localized(std::string_view key) const {
    // Looks in the bundle given at creation, unlike the cancel button's title, which is looked up
    // without naming one.
    return com_orvane_ch_localizedStringForKey(key, "", {}, env_.bundle);
}
