/*
 * Runs the removal with administrator rights and turns its line stream into progress and one final
 * status. pageStarted resets the state, then startUninstallOperation opens a listener, prepares
 * the runner, arms a silence timer and launches. Lines arrive over the accepted connection or, if
 * listening failed, over the runner's standard error, and a StreamReader passes them on. The end
 * of the stream and the exit of the program can come in either order, so evaluate waits for both;
 * fail and finish can end the run earlier.
 */
#include "PageUninstall.h"

#include <unistd.h>

#include <QTimer>
#include <QVBoxLayout>

#include "Journal.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/Alert.h"

PLATFORM_REGISTER_CLASS(PageUninstall, "Page");

namespace {

constexpr double kSilenceSeconds = 60;

}  // namespace

PageUninstall::PageUninstall() : context_(std::make_unique<QObject>()) {}

// Delegates are cleared first, so neither the runner nor the reader calls into a page being
// destroyed.
PageUninstall::~PageUninstall() {
    if (silence_) silence_->invalidate();
    if (runner_) runner_->setDelegate(nullptr);
    if (uninstallProgressReader_) uninstallProgressReader_->setDelegate(nullptr);
    // Everything goes now, while the application still runs; nothing waits in its queue.
    retired_.clear();
    context_.reset();
}

template <typename T>
void PageUninstall::releaseLater(std::unique_ptr<T>& object) {
    if (!object) return;
    // The shared_ptr remembers how to delete a T even when stored as void, so listeners and
    // readers share one list. The caller's pointer is null at once, so checks on it see the object
    // as gone although it lives until the timer runs.
    retired_.push_back(std::shared_ptr<T>(object.release()));
    QTimer::singleShot(0, context_.get(), [this] { retired_.clear(); });
}

std::string PageUninstall::toolPath() { return platform::security::AdministratorRights::toolPath(); }
std::string PageUninstall::helperPath() { return std::string(platform::security::kUninstallVerb); }
std::string PageUninstall::receiptListPath() { return platform::paths::data() + "/uninstaller/receipts.lst"; }
std::string PageUninstall::fileListPath() { return platform::paths::data() + "/uninstaller/paths.lst"; }

std::string PageUninstall::commandLineForLog(std::optional<std::uint16_t> port) {
    std::string line = quotedForShell(toolPath()) + " -- " + quotedForShell(helperPath());
    if (port) line += " --port=" + std::to_string(*port);
    line += " --receipts-list=" + quotedForShell(receiptListPath());
    line += " --file-list=" + quotedForShell(fileListPath());
    return line + " -u";
}

void PageUninstall::setPkexec(std::string pkexec) {
    // The comparison must come before the move below, which empties the argument. The uid is
    // handed to the listener at the start, so a change counts from the next start.
    expectedPeerUid_ = pkexec == platform::security::AdministratorRights::kPkexec ? 0 : ::getuid();
    pkexec_ = std::move(pkexec);
}

QWidget* PageUninstall::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QString::fromUtf8(nibName().data(), qsizetype(nibName().size())));
    auto* layout = new QVBoxLayout(view);
    layout->addStretch(1);
    progressStatusField_ = new QLabel(view);
    progressStatusField_->setWordWrap(true);
    layout->addWidget(progressStatusField_);
    progressIndicator_ = new QProgressBar(view);
    progressIndicator_->setTextVisible(false);
    layout->addWidget(progressIndicator_);
    layout->addStretch(2);
    return view;
}

void PageUninstall::setProgressStatus(const QString& status) {
    progressStatus_ = status;
    if (progressStatusField_) progressStatusField_->setText(status);
}

void PageUninstall::pageStarted() {
    setProgressStatus(localized("Preparing…"));
    progress_.reset();
    determinate_ = connected_ = sawLine_ = sawDone_ = false;
    exitStatus_.reset();
    // fail, finish and evaluate do nothing while this is false, so it must be set before the
    // operation starts.
    running_ = true;
    if (progressIndicator_) progressIndicator_->setRange(0, 0);  // indeterminate, animated
    startUninstallOperation();
}

void PageUninstall::startUninstallOperation() {
    // Passed by address: it goes in as the requested port, and the value it holds afterwards is
    // the one told to the program.
    std::uint16_t port = requestedPort_;
    platform::Error error;
    serverHandle_ = listeningHandleOnLocalPort(
        &port, [this](int socket) { acceptedConnection(socket); }, expectedPeerUid_, &error);
    port_.reset();
    if (serverHandle_) port_ = port;
    else journal::log(QStringLiteral("Failed to establish uninstaller log listening: %1")
                          .arg(QString::fromStdString(error.localizedDescription())));
    journal::log(QString::fromStdString(commandLineForLog(port_)));

    std::vector<std::string> arguments;
    if (port_) arguments.push_back("--port=" + std::to_string(*port_));
    // On a repeated start, the earlier runner must not report its exit into the new run.
    if (runner_) runner_->setDelegate(nullptr);
    runner_ = std::make_unique<PrivelegedRunner>(platform::security::AdminVerb::Uninstall, std::move(arguments));
    runner_->setDelegate(this);
    // Standard error is wanted only as the replacement for a listener that could not be opened.
    runner_->setWantsStandardError(!serverHandle_);
    runner_->setPkexec(pkexec_);

    if (silence_) silence_->invalidate();
    // Fires once; noteActivity keeps moving its date forward while the stream is alive.
    silence_ = platform::Timer::createWithDelay(silenceInterval(), false,
                                                [this](platform::Timer&) { fail(localized("The removal sent no progress for a minute.")); });
    platform::RunLoop::main()->addTimer(silence_, platform::kDefaultRunLoopMode);
    runner_->execute();
}

platform::Clock::duration PageUninstall::silenceInterval() {
    return platform::TestClock::scaled(platform::secondsToDuration(kSilenceSeconds));
}

void PageUninstall::noteActivity() {
    // A full interval from now: with unscaled time, a line after 50 s moves the deadline from 60 s
    // to 110 s.
    if (silence_ && running_) silence_->setFireDate(platform::Clock::now() + silenceInterval());
    if (runner_) runner_->reportStarted();
}

void PageUninstall::acceptedConnection(int socket) {
    // The first accepted peer is the stream; nothing later is accepted.
    releaseListener();
    // A connection can still come in after the run has ended; no reader will take the socket, so
    // it is closed here.
    if (!running_) {
        ::close(socket);
        return;
    }
    connected_ = true;
    startReader(socket);
    noteActivity();
}

void PageUninstall::startReader(int fd) {
    releaseReader();
    uninstallProgressReader_ = std::make_unique<StreamReader>();
    // Set before reading starts, so the first line already has a receiver.
    uninstallProgressReader_->setDelegate(this);
    uninstallProgressReader_->startReadingFileHandleInBackground(fd);
}

void PageUninstall::releaseListener() { releaseLater(serverHandle_); }

void PageUninstall::releaseReader() {
    // The reader lives on until the deferred deletion, so its calls are cut off now.
    if (uninstallProgressReader_) uninstallProgressReader_->setDelegate(nullptr);
    releaseLater(uninstallProgressReader_);
}

void PageUninstall::runnerDidObtainHandles(PrivelegedRunner* runner) {
    // port_ stays set after the listener has been released, so it still tells that this run uses a
    // connection and not the pipe.
    if (serverHandle_ || port_ || runner->standardError() < 0) return;
    journal::log(QStringLiteral("Falling back to pipe-based communication"));
    startReader(runner->takeStandardError());
}

void PageUninstall::runnerDidStartExecute(PrivelegedRunner*, const platform::Error* error) {
    if (!error) return;
    journal::log(QStringLiteral("Failed to start operation: %1").arg(QString::fromStdString(error->localizedDescription())));
    // An exit follows every error but a failed start; the exit decides, after any stream it left.
    if (error->code() == kPrivelegedRunnerNotPreparedError)
        fail(localized("The administrator program could not be started."));
}

void PageUninstall::runnerDidExit(PrivelegedRunner*, int status) {
    // Recorded before pending connections are accepted. If one is, a reader exists and evaluate
    // below returns; the end of that stream then calls it again.
    exitStatus_ = status;
    // A connection the program made before it ended may still wait to be accepted.
    if (serverHandle_) serverHandle_->acceptPending();
    releaseListener();
    evaluate();
}

void PageUninstall::reader(StreamReader* reader, const QString& line) {
    // Drops calls from a reader that has since been replaced or released.
    if (reader != uninstallProgressReader_.get() || !running_) return;
    // On the pipe, only a line counts as connected; opening it does not. Otherwise evaluate could
    // not recognise a dismissed authentication there.
    sawLine_ = connected_ = true;
    noteActivity();
    handleProgressReport(line);
    if (line == QStringLiteral("DONE")) {
        sawDone_ = true;
        // "DONE" is treated as the end of the stream, so a peer that keeps its end open does not
        // delay the result.
        readerDidReceiveEOF(reader);
    }
}

void PageUninstall::readerDidReceiveEOF(StreamReader* reader) {
    if (reader != uninstallProgressReader_.get()) return;
    releaseReader();
    evaluate();
}

void PageUninstall::evaluate() {
    // Whichever of exit and stream end comes first returns here; the second one decides.
    if (!running_ || !exitStatus_ || uninstallProgressReader_) return;
    const int status = *exitStatus_;
    if (sawDone_ && status == 0) return finish(1);
    // pkexec itself exits with 126 when the dialog is dismissed and 127 when authorization fails.
    // The program it runs could return the same codes, so they are read this way only if nothing
    // connected: 126 after a line, without "DONE", is an incomplete removal.
    if (!connected_ && status == 126) return finish(0);
    if (!connected_ && status == 127) return fail(localized("Administrator rights could not be obtained."));
    if (!sawDone_) return fail(localized("The removal ended before it was complete."));
    // Reached with "DONE" and a non-zero exit, such as 1.
    fail(localized("Some items could not be removed; see the system log for which."));
}

void PageUninstall::fail(const QString& reason) {
    // Only the first failure of a run is logged and shown; a later timeout or exit ends here.
    if (!running_) return;
    journal::log(QStringLiteral("Uninstall failed: %1").arg(reason));
    const QString message = localized("The QX90 software was not removed completely.");
    if (alertPresenter_) {
        alertPresenter_(message, reason);
    } else {
        // A sheet on the wizard's window; it stays up while the wizard goes back a page.
        alert_ = platform::gui::Alert::alertWithMessageText(message, QString(), QString(), QString(), reason);
        // Kept until the next failure or the page goes, never deleted from its own handler.
        if (!view() || !alert_->beginSheetModalForWindow(view()->window(), [](int) {})) alert_.reset();
    }
    finish(-1);
}

void PageUninstall::finish(std::int64_t status) {
    if (!running_) return;
    // Cleared before the completion, so a late exit, timer or line cannot complete the page a
    // second time.
    running_ = false;
    if (silence_) silence_->invalidate();
    releaseListener();
    completePageWithStatus(status);
}

void PageUninstall::pageCompleted() {
    // Reached through completePageWithStatus, so the reader is dropped however the page completes.
    releaseReader();
    // A maximum of 0 means no line ever arrived and the bar is still animated; a real range stops
    // it.
    if (progressIndicator_ && progressIndicator_->maximum() == 0) progressIndicator_->setRange(0, 100);
}

void PageUninstall::handleProgressReport(const QString& line) {
    // The first line switches the bar to percentages, whatever it says.
    if (!determinate_) {
        determinate_ = true;
        if (progressIndicator_) progressIndicator_->setRange(0, 100);
    }
    switch (progress_.handleProgressReport(line)) {
    case UninstallProgress::Report::StageStarted:
        // The stage name from the stream serves as the key for its translation.
        setProgressStatus(localized(progress_.startedStage().toStdString()));
        break;
    case UninstallProgress::Report::Other: journal::log(line); break;
    default: break;
    }
    // Read after the switch, because the call there updates progress_.
    if (progressIndicator_) progressIndicator_->setValue(int(progress_.progressPercentsComplete()));
}
