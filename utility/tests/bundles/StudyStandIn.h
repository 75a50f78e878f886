// What the utility's tests script on the stand-in study (ProductImprovementStudy.vytask) and
// read back from it. The bundle exports KVRStudyStandInScript(); the test finds it with
// platform::Bundle::functionPointerForName.
#pragma once

#include <string>
#include <vector>

#include "utility/globalmode/KVRTaskController.h"

struct StudyStandInScript {
    // The validation.
    double delay = 0.0;              // seconds until it answers; below 0: at once, inside the call
    long long errorCode = 0;         // 0: the study applies; else nothing and error errorCode of com.orvane.kvr
    std::vector<std::string> progressTitles{"Looking at your printers"};  // sent when it starts
    bool completesOnCancel = false;  // a cancelled validation still answers (with an error)
    // The study, once started.
    std::string taskName = "Product Improvement Study";
    bool showsView = true;           // transitionToView at once

    // What happened, for the test.
    int validations = 0;
    int cancellations = 0;
    int answers = 0;                 // completion handlers called
    int starts = 0;
    std::vector<std::vector<std::string>> validatedURIs;
    KVRTaskViewHost* viewHost = nullptr;
    KVRTaskHost* host = nullptr;
    KVRTaskController::EndHandler end;  // the running study's end handler; the test calls it
    platform::Value postalCodeAtStart;  // the host's KVRHostPostalCode when the study started

    void reset() { *this = StudyStandInScript(); }
};

using StudyStandInScriptFunction = StudyStandInScript* (*)();
