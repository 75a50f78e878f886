// A fixture plug-in bundle of the tests and its test controls (call log, switches, live
// objects, notification trigger).
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/printing/PrintCore.h"

// One fixture bundle and its test controls.
struct FixturePlugIn {
    explicit FixturePlugIn(const std::string& name) {
        platform::Bundle::allowCodeFolder(PRINT_SETTINGS_FIXTURE_BUNDLES);
        bundle = platform::Bundle::open(std::string(PRINT_SETTINGS_FIXTURE_BUNDLES) + "/" + name + ".plugin");
        // A bundle that does not open leaves the function pointers null, so a test must not use
        // the controls then.
        if (!bundle) return;
        // The functions are found by name and cast, so the compiler cannot check that these
        // signatures match the plug-in's.
        callLog = reinterpret_cast<const char* (*)()>(bundle->functionPointerForName("FakeDriverCallLog"));
        resetLog = reinterpret_cast<void (*)()>(bundle->functionPointerForName("FakeDriverResetLog"));
        setSwitch = reinterpret_cast<void (*)(const char*, int)>(bundle->functionPointerForName("FakeDriverSetSwitch"));
        liveObjects = reinterpret_cast<long (*)()>(bundle->functionPointerForName("FakeDriverLiveObjects"));
        trigger = reinterpret_cast<int (*)(const char*)>(bundle->functionPointerForName("FakeDriverTriggerNotification"));
        shouldChange = reinterpret_cast<int (*)(PMPrintSession, int)>(
            bundle->functionPointerForName("FakeDriverCallShouldChange"));
        // Log and switches live in the plug-in and may hold state from an earlier test. Only the
        // switches listed here are cleared; a test that sets another one resets it itself.
        resetLog();
        for (const char* s : {"FailSave", "FailRestore", "FailOpen", "RefuseNotificationCallback", "DropGlossy",
                              "SyntheticUnavailable", "NoValueNames"})
            setSwitch(s, 0);
    }
    std::string log() const { return callLog(); }
    // The added leading newline lets the first line match too, and the trailing one demands a
    // whole line: "ab" does not match a logged "abc".
    bool logged(const std::string& line) const { return ("\n" + log()).find("\n" + line + "\n") != std::string::npos; }
    bool loggedPrefix(const std::string& prefix) const { return ("\n" + log()).find("\n" + prefix) != std::string::npos; }

    // Held because the pointers below lead into this bundle's code.
    std::shared_ptr<platform::Bundle> bundle;
    const char* (*callLog)() = nullptr;
    void (*resetLog)() = nullptr;
    void (*setSwitch)(const char*, int) = nullptr;
    long (*liveObjects)() = nullptr;
    int (*trigger)(const char*) = nullptr;
    int (*shouldChange)(PMPrintSession, int) = nullptr;
};

