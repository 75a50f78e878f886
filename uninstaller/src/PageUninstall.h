// PageUninstall: runs orvane-admin's uninstall verb with administrator rights and shows its
// stages in a progress bar.
#pragma once

#include <sys/types.h>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include "platform/foundation/Timer.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Page.h"
#include "PrivelegedRunner.h"
#include "StreamReader.h"
#include "TCPServer.h"
#include "UninstallProgress.h"

namespace platform::gui {
class Alert;
}

// Contract:
// - Main thread only; the runner's, the reader's and the listener's calls arrive there.
// - Next is disabled and the window may not close while the page is shown.
// - The page completes once per start: 1 only when the stream said "DONE" and orvane-admin
//   ended with 0; 0 (back, silently) when the authentication was dismissed before anything ran;
//   -1 (back, with the reason in an alert) for anything else: a start or pipe failure, a stream
//   that ended without "DONE", a non-zero exit, or 60 s (TestClock) without a connection or line.
// - Only a peer whose socket belongs to the privileged run's uid (root; the user's own under
//   a stand-in pkexec) is read; anyone else who connects first is closed.
// - Leaving the page (or destroying it) drops the listener, the reader and the runner's calls;
//   a privileged run still going cannot be stopped and ends on its own.
class PageUninstall : public Page, private PrivelegedRunnerDelegate, private StreamReaderDelegate {
public:
    PageUninstall();
    ~PageUninstall() override;
    static constexpr std::string_view nibName() { return "PageUninstall"; }
    bool isNextButtonEnabled() const override { return false; }
    bool canQuitApplication() const override { return false; }

    // The design's script command: orvane-admin, the verb, and the installation's own lists.
    static std::string toolPath();
    static std::string helperPath();
    static std::string receiptListPath();
    static std::string fileListPath();
    // The logged command line: `<tool> -- <script> [--port=N] --receipts-list=… --file-list=… -u`,
    // every path quoted for the shell. Only logged: the runner starts a fixed argument vector.
    static std::string commandLineForLog(std::optional<std::uint16_t> port);

    // The program granting the rights: /usr/bin/pkexec, whose run is root's; a stand-in runs as
    // the user, so its peer is the user's own.
    void setPkexec(std::string pkexec);
    const std::string& pkexec() const { return pkexec_; }
    uid_t expectedPeerUid() const { return expectedPeerUid_; }
    // The port to listen on; 0 (the default) lets the system choose. When listening fails the
    // progress is read from the program's stderr instead.
    void setListeningPort(std::uint16_t port) { requestedPort_ = port; }
    // Shows the failure reason; by default an alert over the page's window.
    void setAlertPresenter(std::function<void(const QString& message, const QString& information)> presenter) {
        alertPresenter_ = std::move(presenter);
    }

    // The derived value the progress bar shows.
    std::int64_t progressPercentsComplete() const { return progress_.progressPercentsComplete(); }
    const UninstallProgress& progress() const { return progress_; }
    QString progressStatus() const { return progressStatus_; }
    QProgressBar* progressIndicator() const { return progressIndicator_; }
    const PrivelegedRunner* runner() const { return runner_.get(); }
    std::optional<std::uint16_t> listeningPort() const { return port_; }

    // handleProgressReport: one line of the stream (public for the fuzzer and the demo).
    void handleProgressReport(const QString& line);

protected:
    QWidget* loadView() override;
    void pageStarted() override;
    void pageCompleted() override;

private:
    static platform::Clock::duration silenceInterval();
    void startUninstallOperation();
    void acceptedConnection(int socket);
    void startReader(int fd);
    void noteActivity();
    // Deletes object after the current event (it may be released from inside its own call).
    template <typename T>
    void releaseLater(std::unique_ptr<T>& object);
    void releaseListener();
    void releaseReader();
    void evaluate();
    void fail(const QString& reason);
    void finish(std::int64_t status);
    void setProgressStatus(const QString& status);

    void runnerDidObtainHandles(PrivelegedRunner* runner) override;
    void runnerDidStartExecute(PrivelegedRunner* runner, const platform::Error* error) override;
    void runnerDidExit(PrivelegedRunner* runner, int status) override;
    void reader(StreamReader* reader, const QString& line) override;
    void readerDidReceiveEOF(StreamReader* reader) override;

    QPointer<QLabel> progressStatusField_;
    QPointer<QProgressBar> progressIndicator_;
    QString progressStatus_;
    UninstallProgress progress_;
    std::unique_ptr<PrivelegedRunner> runner_;
    std::unique_ptr<StreamReader> uninstallProgressReader_;
    std::unique_ptr<ListeningHandle> serverHandle_;
    std::shared_ptr<platform::Timer> silence_;  // on the main run loop, default mode
    std::optional<std::uint16_t> port_;
    std::uint16_t requestedPort_ = 0;

    std::string pkexec_{platform::security::AdministratorRights::kPkexec};
    uid_t expectedPeerUid_ = 0;
    std::function<void(const QString&, const QString&)> alertPresenter_;
    std::unique_ptr<platform::gui::Alert> alert_;  // the last failure's sheet
    std::vector<std::shared_ptr<void>> retired_;   // released objects awaiting deletion
    std::unique_ptr<QObject> context_;             // the deferred deletions die with it

    bool running_ = false;      // between the start and the completion
    bool determinate_ = false;  // after the first line
    bool connected_ = false;    // a stream was opened (connection or pipe with a line)
    bool sawLine_ = false;
    bool sawDone_ = false;
    std::optional<int> exitStatus_;
};
