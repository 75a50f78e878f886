// Print-settings objects over any fixture plug-in (versions 10 to 50), for the tests of the
// setting model: the object is made directly, without the variant checks.
#pragma once

#include <memory>
#include <string>

#include "FixturePlugIn.h"
#include "PrintSettingsTestSupport.h"
#include "print-settings/ComOrvaneAPZConcretePresetta.h"

namespace testsupport {

class FixturePresetta : public ComOrvaneAPZConcretePresetta {
public:
    // An object over the fixture's provider with a context of its own print settings and
    // page format; null when the fixture gives no provider.
    static std::shared_ptr<FixturePresetta> over(FixturePlugIn& fixture, PMPrinter printer, PMPrintSettings settings,
                                                 PMPageFormat format) {
        std::shared_ptr<FixturePresetta> o(new FixturePresetta);
        auto provider = ComOrvaneAPZInteractionProvider::interactionProviderWithPresetta(
            std::weak_ptr<ComOrvaneAPZPlugInNotificationHandler>(o), fixture.bundle);
        if (!provider) return nullptr;
        provider->setContext(ComOrvaneAPZPMObjectsInteractionContext::interactionContextWithPrinter(
            printer, settings, format, provider->usesCustomAttributesContainer()));
        o->setInteractionProvider(provider);
        return o;
    }
    // What the driver-based variant answers, switchable for the tests.
    std::shared_ptr<ComOrvaneAPZConcretePaperSize::Sizes> paperSizes() override {
        return ComOrvaneAPZConcretePaperSize::paperSizesForPrinter(printer());
    }
    bool supportsCustomColorMatching() override { return customColorMatching; }
    platform::Value driverSettingNamesOfPlugIn() override {
        platform::Value names = ComOrvaneAPZConcretePresetta::driverSettingNamesOfPlugIn();
        if (withColorMatching)
            if (platform::Array* a = names.mutableArray()) a->push_back("PZColorMatchingMode");
        return names;
    }
    bool customColorMatching = false, withColorMatching = false;

    ComOrvaneAPZConcreteSetting& setting(const std::string& name) {
        ComOrvaneAPZConcreteSetting* s = settingForName(name);
        if (!s) throw std::runtime_error("no setting " + name);
        return *s;
    }

private:
    FixturePresetta() = default;
};

// A queue on the fixture PPD, print settings and a page format for the objects.
class FixtureQueue {
public:
    FixtureQueue() {
        const std::string ppd = folder / "model.ppd";
        writeFile(ppd, fixturePPD());
        printer = queues.add(uniqueQueue("Model"), ppd);
        PMCreatePrintSettings(&settings);
        PMCreatePageFormat(&format);
    }
    ~FixtureQueue() {
        PMRelease(printer);
        PMRelease(settings);
        PMRelease(format);
    }
    FixtureQueue(const FixtureQueue&) = delete;
    FixtureQueue& operator=(const FixtureQueue&) = delete;
    std::shared_ptr<FixturePresetta> object(FixturePlugIn& f) { return FixturePresetta::over(f, printer, settings, format); }

    TempFolder folder;
    FakeQueues queues;
    PMPrinter printer = nullptr;
    PMPrintSettings settings = nullptr;
    PMPageFormat format = nullptr;
};

inline const char* const kFixtureVersions[] = {"FakeQX90V10", "FakeQX90V20", "FakeQX90V30", "FakeQX90V40",
                                               "FakeQX90V50"};

}  // namespace testsupport
