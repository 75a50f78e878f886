// ComOrvaneATLCUPSEnvironment: what the printing system hands a filter for one job.
//
// Made once at the filter's start from its argument vector and environment:
// argv = program, job-id, user, title, copies, options [, file]; the variables
// PPD, PRINTER, DEVICE_URI, TMPDIR, CONTENT_TYPE. Nothing changes afterwards except
// the options object, which callers may edit. Main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outside/driver-core/CUPSOptions.h"
#include "platform/foundation/Error.h"

class ComOrvaneATLPPDFile;

// Error domain: 1 wrong argument count, 2 bad job id, 3 no PPD.
inline constexpr std::string_view kTLCUPSEnvironmentErrorDomain = "com.orvane.tl.cups.environment.error";

class ComOrvaneATLCUPSEnvironment {
public:
    using Environment = std::map<std::string, std::string, std::less<>>;

    // From a filter's argv (6 or 7 entries) and its environment variables. Null
    // (and *error) when the argument count is wrong or the job id is not a number.
    // The PPD is opened lazily (ppdFile()).
    [[nodiscard]] static std::shared_ptr<ComOrvaneATLCUPSEnvironment> environmentWithArguments(
        std::vector<std::string> arguments, Environment environment, platform::Error* error = nullptr);
    // The same from this process's environ.
    [[nodiscard]] static std::shared_ptr<ComOrvaneATLCUPSEnvironment> environmentWithArguments(
        std::vector<std::string> arguments, platform::Error* error = nullptr);
    // For tests and tools: a job on the given PPD with an option string.
    [[nodiscard]] static std::shared_ptr<ComOrvaneATLCUPSEnvironment> environmentWithPPDFile(
        std::string_view ppdPath, int jobID, std::string_view title, std::string_view options,
        platform::Error* error = nullptr);

    ComOrvaneATLCUPSEnvironment(const ComOrvaneATLCUPSEnvironment&) = delete;
    ComOrvaneATLCUPSEnvironment& operator=(const ComOrvaneATLCUPSEnvironment&) = delete;
    ~ComOrvaneATLCUPSEnvironment();

    const std::vector<std::string>& arguments() const { return arguments_; }
    const Environment& environmentVariables() const { return environment_; }
    // The variable's value; empty when unset.
    std::string environmentValue(std::string_view name) const;

    int jobID() const { return jobID_; }
    const std::string& userName() const { return user_; }
    const std::string& jobTitle() const { return title_; }
    int copies() const { return copies_; }
    // The job's options (argv[5]); shared, editable.
    std::shared_ptr<outside::CUPSOptions> CUPSOptions() const { return options_; }
    // argv[6]; empty when the job arrives on standard input.
    const std::string& inputFilePath() const { return inputFile_; }

    // Descriptors: input (argv[6] opened read-only on first call, else 0), output
    // (1) and status (2). The input descriptor is owned by the environment; -1 when
    // the file cannot be opened.
    int inputFileDescriptor();
    int outputFileDescriptor() const { return 1; }
    int statusFileDescriptor() const { return 2; }

    const std::string& PPDFile() const { return ppdPath_; }       // $PPD
    const std::string& queueName() const { return queue_; }       // $PRINTER
    const std::string& deviceURI() const { return deviceURI_; }   // $DEVICE_URI
    // The PPD, opened on first use; null when $PPD is missing or unreadable.
    std::shared_ptr<ComOrvaneATLPPDFile> ppdFile();

    // Unix time at which the environment was made (the job's time).
    double timeIntervalSince1970() const { return time_; }

    // True when the printing system takes "STATE:" reasons ($CUPS_SERVERROOT set,
    // i.e. we run under cupsd); tools running a filter by hand get false.
    bool acceptsStatusReasons() const;

    // A fresh, not yet existing path "$TMPDIR/orvane-<pid>-<n>" (TMPDIR or /tmp).
    static std::string temporaryFilePath();

private:
    ComOrvaneATLCUPSEnvironment() = default;
    std::vector<std::string> arguments_;
    Environment environment_;
    int jobID_ = 0;
    std::string user_, title_, inputFile_, ppdPath_, queue_, deviceURI_;
    int copies_ = 1;
    std::shared_ptr<outside::CUPSOptions> options_;
    std::shared_ptr<ComOrvaneATLPPDFile> ppd_;
    int inputFD_ = -2;  // -2 not opened yet
    double time_ = 0;
};
