// Raster filter mode: the job operation on the top-level operation queue.
#include <sys/stat.h>

#include <csignal>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "raster-filter/pipeline/ARenderer.h"
#include "raster-filter/process/ARDDiagnostics.h"
#include "raster-filter/process/ARDFilterContext.h"
#include "raster-filter/process/ARDFilterModes.h"
#include "raster-filter/process/ARDFilterOperation.h"

// Returns 0 when the job operation succeeded and 1 otherwise, including when the input file or the
// environment is rejected. CUPS passes the file name as a seventh argument; with six the data
// comes on standard input, so there is no file to test.
int ARDRasterFilterMode::run(const std::vector<std::string>& arguments) {
    // A FIFO without a writer would block the job, a device would feed it without end.
    if (arguments.size() == 7) {
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file is accepted.
        const bool found = ::stat(arguments[6].c_str(), &st) == 0;
        if (!found || !S_ISREG(st.st_mode)) {
            LogFormat("ERROR: ", "Rastrel: the job file %s is %s", arguments[6].c_str(),
                      found ? "not a regular file" : "missing");
            return 1;
        }
    }
    platform::Error error;
    auto environment = ComOrvaneATLCUPSEnvironment::environmentWithArguments(arguments, &error);
    auto context = ARDFilterContext::contextWithEnvironment(environment);
    if (!context) {
        LogFormat("DEBUG: ", "Rastrel: no job environment: %s", error.localizedDescription().c_str());
        return 1;
    }
    ARenderer::setAdministratorDumpsEnabled(RDDumpsEnabled());
    ARenderer::setRawDumpFileOpener([](const std::string& name) { return OpenRawDumpFile(name.c_str()); });

    auto queue = ARDOperationQueue::queue();
    auto job = ARDFilterOperation::operationWithContext(context);
    // The completion action is empty because the outcome is read from the job after the wait.
    queue->enqueueOperation(job, ARDOperation::CompletionCall{
                                     [](const std::shared_ptr<ARDOperation>&, const ARDOperation::Results&) {}, 0,
                                     "ARDRasterFilterMode"});
    // Runs this thread's run loop until the queue is empty. The local job pointer keeps the
    // operation readable after the queue has dropped it.
    queue->waitUntilAllOperationsFinished();
    const bool succeeded = job->isSucceeded();
    RDRemoveSpooledJobFiles();
    return succeeded ? 0 : 1;
}
