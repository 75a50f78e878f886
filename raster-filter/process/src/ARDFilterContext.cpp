// ARDFilterContext: lazy creation of the job's objects, in dependency order.
#include "raster-filter/process/ARDFilterContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "outside/driver-core/ComOrvaneATLPPDFile.h"
#include "outside/driver-core/ComOrvaneTLCUPSLog.h"
#include "outside/driver-core/ComOrvaneTLJSNames.h"
#include "outside/driver-core/ComOrvaneVUZSystemInfo.h"
#include "outside/driver-core/TLCSNames.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Paths.h"
#include "raster-filter/process/ARDCommandArbitrator.h"
#include "raster-filter/process/ARDDeviceInfo.h"
#include "raster-filter/process/ARDDiagnostics.h"
#include "raster-filter/process/ARDFilterChain.h"
#include "raster-filter/process/ARDJobSettings.h"
#include "raster-filter/process/ARDPrinterInfo.h"
#include "raster-filter/process/ARDRenderer.h"
#include "raster-filter/process/ARDStatusInfoMonitor.h"
#include "raster-filter/process/ATLCSDeviceInfoStorageRDFilterContextExtension.h"

// A context exists only with an environment, so the other methods use environment_ without a null
// check.
std::shared_ptr<ARDFilterContext> ARDFilterContext::contextWithEnvironment(
    std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment) {
    if (!environment) return nullptr;
    return std::shared_ptr<ARDFilterContext>(new ARDFilterContext(std::move(environment)));
}

ARDFilterContext::~ARDFilterContext() = default;

std::string ARDFilterContext::repositoryPath() { return platform::paths::data() + "/printer-info"; }

// The accessors build their object on first use and keep it. One that came out null is not
// remembered as a failure: the next call tries again.
std::shared_ptr<ARDPrinterInfo> ARDFilterContext::printerInfo() {
    if (!printerInfo_)
        printerInfo_ = ARDPrinterInfo::printerInfoWithRepositoryURL(repositoryPath(), productName(*environment_),
                                                                    ComOrvaneVUZSystemInfo::platform());
    return printerInfo_;
}

std::shared_ptr<ARDJobSettings> ARDFilterContext::jobSettings() {
    if (!jobSettings_) jobSettings_ = ARDJobSettings::jobSettingsWithEnvironment(environment_, printerInfo());
    return jobSettings_;
}

std::shared_ptr<ATLCSDeviceInfoStorage> ARDFilterContext::deviceInfoStorage() {
    if (!deviceInfoStorage_) deviceInfoStorage_ = ATLCSDeviceInfoStorage::storageWithCUPSEnvironment(environment_);
    return deviceInfoStorage_;
}

std::shared_ptr<ARDDeviceInfo> ARDFilterContext::deviceInfo() {
    if (!deviceInfo_) {
        auto storage = deviceInfoStorage();
        if (!storage) return nullptr;
        // The member is set before the reporter and the renderer are fetched, so a call back into
        // this accessor finds it and does not start over.
        deviceInfo_ = ARDDeviceInfo::deviceInfoWithStorage(std::move(storage));
        if (!deviceInfo_) return nullptr;
        // Runs only when the device info is first created, so reasons set later in the job are not
        // wiped by another call.
        if (auto reporter = statusReporter()) reporter->clearIPPReasonsIncludingErrors(true);
        if (auto r = renderer()) deviceInfo_->setObserver(r);
    }
    return deviceInfo_;
}

std::shared_ptr<ARDRenderer> ARDFilterContext::renderer() {
    // C++ does not fix the order in which these arguments are evaluated, so none of the accessors
    // may count on another having run before it.
    if (!renderer_)
        renderer_ = ARDRenderer::rendererWithPrinterInfo(printerInfo(), jobSettings(), commandArbitrator(),
                                                         statusReporter());
    return renderer_;
}

std::shared_ptr<ARDStatusReporter> ARDFilterContext::statusReporter() {
    // shared_from_this needs a context already owned by a shared_ptr, so this must not be reached
    // from the constructor.
    if (!statusReporter_) statusReporter_ = ARDStatusReporter::reporterWithContext(shared_from_this());
    return statusReporter_;
}

std::shared_ptr<ATLCSDeviceStatus> ARDFilterContext::deviceStatus() {
    // The parameters are collected once, at creation; job settings changed afterwards do not reach
    // an existing status object.
    if (!deviceStatus_) deviceStatus_ = ATLCSDeviceStatus::deviceStatusWithURI(environment_->deviceURI(),
                                                                               statusCreationParameters());
    return deviceStatus_;
}

// The monitor needs all three parts; if one is missing the result is null and nothing half-built
// is kept.
std::shared_ptr<ARDStatusInfoMonitor> ARDFilterContext::statusInfoMonitor() {
    if (!statusInfoMonitor_) {
        auto status = deviceStatus();
        if (!status) return nullptr;
        auto reporter = statusReporter();
        if (!reporter) return nullptr;
        auto info = deviceInfo();
        if (!info) return nullptr;
        statusInfoMonitor_ = ARDStatusInfoMonitor::monitorWithDeviceStatus(status, reporter, info);
    }
    return statusInfoMonitor_;
}

std::shared_ptr<ARDCommandArbitrator> ARDFilterContext::commandArbitrator() {
    if (commandArbitrator_) return commandArbitrator_;
    std::optional<std::string> className;
    // Without printer info or an entry for this key the name stays unset, and the standard
    // arbitrator is used.
    if (auto info = printerInfo()) className = info->classNameForKey("ACommandArbitrator");
    // The standard arbitrator is the only class of its kind here; another name gives none.
    if (className && *className != "ARDCommandArbitrator") return nullptr;
    auto arbitrator = ARDCommandArbitrator::arbitrator();
    if (!arbitrator) return nullptr;
    // The context owns the arbitrator and the arbitrator owns the block, so a strong capture would
    // form a cycle. If the context is gone, progress is ignored.
    std::weak_ptr<ARDFilterContext> weak = weak_from_this();
    // CUPS counts PAGE lines: a page is announced once, however often it completes.
    auto lastPrintedPage = std::make_shared<std::uint64_t>(0);
    arbitrator->setProgressHandlingBlock([weak, lastPrintedPage](std::uint64_t page, std::uint64_t percentage) {
        auto self = weak.lock();
        if (!self) return;
        auto reporter = self->statusReporter();
        if (!reporter) return;
        // The counter only rises: page 1 at 100 twice gives one page line, and so does page 1
        // completing after page 2 was announced, for page 2 alone.
        if (percentage == 100 && page > *lastPrintedPage) {
            *lastPrintedPage = page;
            reporter->reportPrintingPageWithNumber(page, 1);
        }
        reporter->reportProcessingPageWithNumber(page, percentage);
    });
    commandArbitrator_ = std::move(arbitrator);
    return commandArbitrator_;
}

const platform::Dictionary& ARDFilterContext::sessionParameters() {
    // The lock is held for the whole build, so two threads cannot both open the descriptors. The
    // accessors called below do not take it.
    std::lock_guard<std::mutex> guard(lock_);
    // Caching is required, not just faster: a second build would open the dump file again, and
    // that deletes the first one.
    if (sessionParameters_) return *sessionParameters_;
    platform::Dictionary parameters;
    auto info = printerInfo();
    auto settings = jobSettings();
    int writeFd = environment_->outputFileDescriptor();
    bool bidirectional = info && info->isBidirectionalCommunicationNeeded();
    if (settings && !settings->isSendingPCLToDeviceNeeded()) {
        // The session still runs when nothing may be sent, but its output goes to the null device,
        // which has no replies to read; hence no bidirectional mode.
        writeFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        bidirectional = false;
    }
    parameters.set(std::string(kTLCSWriteToDeviceFileDescriptorKey), writeFd);
    // A descriptor of -1 stands for no dump.
    parameters.set(std::string(kTLCSDumpToFileFileDescriptorKey),
                   settings && settings->isPCLDumpingNeeded() ? OpenPCLDumpFile() : -1);
    // bidirectional can be true only when info exists, so info needs no check here.
    if (bidirectional && isVANTUConnectionURI(environment_->deviceURI()))
        bidirectional = info->isBidirectionalCommunicationSupportedForVANTUConnection();
    parameters.set(std::string(kTLCSIsBidirectionalIONeededKey), bidirectional);
    if (info)
        if (auto decoder = info->classNameForKey("ALDLDecoder"))
            parameters.set(std::string(kRDDecoderClassNameKey), *decoder);
    sessionParameters_ = std::move(parameters);
    return *sessionParameters_;
}

// Gathers what the status object needs to know about product and job. Names that are unknown are
// left out of the dictionary, while the borderless flag and the cancel time are always set.
platform::Dictionary ARDFilterContext::statusCreationParameters() {
    platform::Dictionary p;
    auto info = printerInfo();
    auto settings = jobSettings();
    if (info)
        if (auto name = info->productName()) p.set(std::string(kTLCSProductNameKey), *name);
    p.set(std::string(kTLCSIsCUPSFilterModeKey), true);
    if (settings) {
        if (auto source = settings->mediaSourceCodeName()) p.set(std::string(kTLCSMediaSourceCodeNameKey), *source);
        p.set(std::string(kTLCSIsMediaSizeBorderlessKey), settings->isMediaSizeBorderless());
        if (auto quality = settings->printQualityCodeName())
            p.set(std::string(kTLCSPrintQualityCodeNameKey), *quality);
        if (settings->isBlackPenConfigurationRequired())
            p.set(std::string(kTLCSRequiredPensConfigurationKey), std::string(ComOrvanekTLJSPenConfigBlackOnlyName));
    } else {
        p.set(std::string(kTLCSIsMediaSizeBorderlessKey), false);
    }
    auto storage = deviceInfoStorage();
    // Without storage the time is 0, the same value as when no cancelled job was saved.
    p.set(std::string(kTLCSLastCanceledJobTimestampKey), storage ? timeStampForLastCanceledJob(*storage) : 0.0);
    if (info && info->isInternalStatusDataSupported()) {
        p.set(std::string(kTLCSModelInfoDatabaseURIKey), "file://" + repositoryPath());
        p.set(std::string(kTLCSModelInfoDatabaseNotEncryptedKey), true);
    }
    return p;
}

// Later steps win: the job's CUPS options come first, the renderer then overwrites resolution and
// color model, and the job settings adjust the combined result.
platform::Dictionary ARDFilterContext::rasterizerOptions() {
    platform::Dictionary options;
    if (auto set = environment_->CUPSOptions()) options = set->dictionaryRepresentation();
    if (auto r = renderer()) {
        const auto [h, v] = r->inputResolution();
        char text[64];
        // Fractions are cut, not rounded: 600.9 by 600.2 becomes 600x600dpi.
        std::snprintf(text, sizeof text, "%dx%ddpi", static_cast<int>(std::trunc(h)), static_cast<int>(std::trunc(v)));
        options.set("Resolution", std::string(text));
        if (auto model = r->colorModel()) options.set("ColorModel", *model);
    }
    if (auto settings = jobSettings()) settings->adjustCUPSOptionsForRasterization(options);
    return options;
}

// --- Extensions ---

namespace {

// The key is the address of the environment object, so a copy of an environment has no path of its
// own.
std::map<const ComOrvaneATLCUPSEnvironment*, std::string>& jobFiles() {
    static std::map<const ComOrvaneATLCUPSEnvironment*, std::string> files;
    return files;
}

std::vector<std::string>& spooledFiles() {
    static std::vector<std::string> files;
    return files;
}

void removeSpooledFilesAtExit() { RDRemoveSpooledJobFiles(); }

}  // namespace

// An empty variable counts as unset, here and in rasterizerPath, which then falls back to the
// default path.
std::optional<std::string> PDFPreFilterPath(const ComOrvaneATLCUPSEnvironment&) {
    const char* p = std::getenv(kRDPDFPreFilterPathVariable);
    if (!p || !*p) return std::nullopt;
    return std::string(p);
}

std::string rasterizerPath(const ComOrvaneATLCUPSEnvironment&) {
    const char* p = std::getenv(kRDRasterizerPathVariable);
    return p && *p ? std::string(p) : std::string(kRDDefaultRasterizerPath);
}

std::optional<std::string> jobFilePath(const ComOrvaneATLCUPSEnvironment& environment) {
    auto it = jobFiles().find(&environment);
    if (it == jobFiles().end()) return std::nullopt;
    return it->second;
}

// Passing nullopt forgets the entry, so jobFilePath reports none again.
void setJobFilePath(const ComOrvaneATLCUPSEnvironment& environment, std::optional<std::string> path) {
    if (path)
        jobFiles()[&environment] = std::move(*path);
    else
        jobFiles().erase(&environment);
}

void saveJobFileFromStandardInputToTemporaryFileIfNeeded(ComOrvaneATLCUPSEnvironment& environment) {
    // A pipe can be read only once, so a path that is already known ends the call before the input
    // is touched.
    if (jobFilePath(environment)) return;
    std::optional<std::string> path = temporaryFilePathSavedFromHandle(environment.inputFileDescriptor());
    setJobFilePath(environment, path);
    if (path)
        ComOrvaneTLCUPSLog("DEBUG: ", "Saving spool stream to %s", path->c_str());
    else
        ComOrvaneTLCUPSLog("ERROR: ", "Cannot spool the job input to a temporary file");
}

// Returns the path with an open descriptor, which the caller must close. On failure the error
// names the directory: for /tmp/orvane-spool-XXXXXX that is /tmp.
std::optional<std::pair<std::string, int>> RDCreateSpoolFile(platform::Error* error) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/orvane-spool-XXXXXX";
    const int out = ::mkostemp(path.data(), O_CLOEXEC);  // 0600, never an existing file
    if (out < 0) {
        platform::setError(error, platform::Error::posix(errno, "cannot create a spool file in " +
                                                                    path.substr(0, path.rfind('/'))));
        return std::nullopt;
    }
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(removeSpooledFilesAtExit);
    }
    spooledFiles().push_back(path);
    return std::make_pair(path, out);
}

// Drops the path from the list as well, so a later sweep does not delete an unrelated file that
// has taken the same name.
void RDRemoveSpoolFile(const std::string& path) {
    ::unlink(path.c_str());
    auto& files = spooledFiles();
    files.erase(std::remove(files.begin(), files.end(), path), files.end());
}

// Copies the descriptor to its end into a new spool file and returns its path only if all of it
// was stored. The input descriptor stays open.
std::optional<std::string> temporaryFilePathSavedFromHandle(int fd) {
    if (fd < 0) return std::nullopt;
    auto file = RDCreateSpoolFile(nullptr);
    if (!file) return std::nullopt;
    const auto& [path, out] = *file;
    bool ok = true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is not an error, so the
        // read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!platform::writeAll(out, buffer, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    // Write errors can show up as late as the sync or the close, so both results count. The close
    // runs in either case, to free the descriptor.
    if (ok && ::fsync(out) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    if (!ok) {
        // A partial copy is deleted, so nobody can mistake it for the whole job.
        RDRemoveSpoolFile(path);
        return std::nullopt;
    }
    return path;
}

void RDRemoveSpooledJobFiles() {
    for (const std::string& path : spooledFiles()) ::unlink(path.c_str());
    spooledFiles().clear();
}

// Gives nullopt without a PPD.
std::optional<std::string> productName(ComOrvaneATLCUPSEnvironment& environment) {
    auto ppd = environment.ppdFile();
    if (!ppd) return std::nullopt;
    return ppd->attributeForKeyword("OVNProductName");
}

bool isVANTUConnectionURI(std::string_view uri) {
    return uri.substr(0, 11) == "vantuprint:" || uri.find("_vantuprint") != std::string_view::npos;
}
