// platform::gui::Application: the Qt application object that serves the main RunLoop.
#pragma once

#include <memory>
#include <string>

class QApplication;

namespace platform::gui {

// Contract:
// - One Application per process, made and used on the main thread only. It makes the
//   QApplication and owns it; Qt's event loop owns the main thread from then on.
// - The main RunLoop is served through its epoll descriptor: whenever it turns readable
//   Qt runs one non-waiting pass of RunLoop::main() on the main thread, in the mode
//   currentMode() names at that moment.
// - The mode is kModalPanelRunLoopMode while an application-modal widget or a popup
//   (menu) is up, else kDefaultRunLoopMode. A window-modal sheet does not change it, so
//   default-mode timers, performs and sources hold still under modal panels and menus
//   and go on under sheets.
// - On every change of the modal or popup state one zero-length pass runs in the new
//   mode (from Qt's event loop, after the events that caused the change), so the
//   descriptor is armed for what that mode waits for.
// - While the Application lives the default and modal-panel modes of the main loop are
//   never empty, so RunLoop::run() on the main thread returns only through stop().
// - The design's timers are platform::Timer on the main run loop, never Qt timers.
class Application {
public:
    // Makes the QApplication with argc/argv (which Qt keeps; they must outlive this).
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The live Application, or null.
    static Application* instance();

    QApplication* qtApplication() const;
    // Runs Qt's event loop until quit; returns its exit code.
    int exec();

    // The mode a pass serves now (see the contract).
    static std::string currentMode();
    // The mode of the last pass this Application ran, or empty before the first.
    const std::string& lastPassMode() const;
    // Passes run so far (for tests that check the loop is not served in a spin).
    unsigned long long passCount() const;

    // Runs one zero-length pass in currentMode() now. Main thread.
    void serviceRunLoop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gui
