// A task plug-in for the tests: its class lives only in this bundle's code.
#include "common-lib/WZTTaskController.h"

class WZTTestTask final : public WZTTaskController {
public:
    std::string taskName() const override { return "Test-\nTask"; }
    bool isApplicable() override { return printerConnection() == nullptr; }
};

PLATFORM_REGISTER_CLASS(WZTTestTask, "WZTTaskController");
