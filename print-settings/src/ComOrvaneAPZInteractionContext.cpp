// Interaction contexts: attributes, the PPD, own copies and the colour matching mode.
#include "print-settings/ComOrvaneAPZInteractionContext.h"

#include <cups/ppd.h>
#include <dlfcn.h>

#include <mutex>

#include "print-settings/ComOrvaneAPZHostInfo.h"

namespace {

// The colour-matching functions, by name; the flag is set before the lookup, so a
// failed one is not repeated.
struct PrintCoreFunction {
    const char* name;
    bool lookedUp;
    // Still null after a lookup means the library does not offer the function.
    void* address;
};
// These values index gFunctions, so both lists must keep the same order.
enum { kGetColorMatchingMode, kSetColorMatchingMode };
PrintCoreFunction gFunctions[] = {
    {"PMSessionGetColorMatchingMode", false, nullptr},
    {"PMSessionSetColorMatchingMode", false, nullptr},
};
std::mutex gFunctionsMutex;  // guards gFunctions and gLookup
ComOrvaneAPZInteractionContext::FunctionLookup gLookup;
// True while a replacement lookup is installed; read and written under gFunctionsMutex as well.
bool gLookupReplaced = false;

// The printing library's own export of name.
void* lookUpInPrintingLibrary(const char* name) {
    // Asks the loader which file PMCreateSession came from, so no library path has to be written
    // here.
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&PMCreateSession), &info) || !info.dli_fname) return nullptr;
    // RTLD_NOLOAD yields a handle only for a library already in the process and never loads a
    // second one.
    void* library = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!library) return nullptr;
    void* address = ::dlsym(library, name);
    ::dlclose(library);
    // Closing the handle gives back the reference taken by dlopen; the address stays valid because
    // the library was loaded before and remains so.
    return address;
}

using GetModeFn = PMStatus (*)(PMPrintSession, PMPrintSettings, const char**);
using SetModeFn = PMStatus (*)(PMPrintSession, PMPrintSettings, const char*);

}  // namespace

// Passing an empty lookup brings back the search in the printing library.
void ComOrvaneAPZInteractionContext::setPrintCoreFunctionLookupForTesting(FunctionLookup lookup) {
    std::lock_guard lock(gFunctionsMutex);
    // Has to be read before the move below, after which the state of lookup is unspecified.
    gLookupReplaced = static_cast<bool>(lookup);
    gLookup = std::move(lookup);
    // Keeps the names but forgets the results, so the next call for each function uses the new
    // lookup.
    for (auto& f : gFunctions) f = {f.name, false, nullptr};
}

// The index is not checked and must be one of the enum values above. The lookup runs with the
// mutex held, so a replacement that called back into this method would deadlock.
void* ComOrvaneAPZInteractionContext::printCoreFunction(int index) {
    std::lock_guard lock(gFunctionsMutex);
    PrintCoreFunction& f = gFunctions[index];
    if (!f.lookedUp) {
        f.lookedUp = true;
        if (!gLookupReplaced)
            f.address = lookUpInPrintingLibrary(f.name);
        else if (gLookup)
            f.address = gLookup(f.name);
    }
    return f.address;
}

// Members that were never set are null and skipped, as after initWithPrinter without a printer.
ComOrvaneAPZInteractionContext::~ComOrvaneAPZInteractionContext() {
    if (printSession_) PMRelease(printSession_);
    if (printer_) PMRelease(printer_);
    if (ownPPD_) ppdClose(ownPPD_);
}

// Without a printer this succeeds and creates no session. With one, it makes a session for that
// printer and takes its own reference to the printer.
bool ComOrvaneAPZInteractionContext::initWithPrinter(PMPrinter printer, bool usesCustomAttributesContainer) {
    if (usesCustomAttributesContainer) attributes_.emplace();
    if (!printer) return true;
    PMPrintSession session = nullptr;
    if (PMCreateSession(&session) != kPMNoError) return false;
    // The session is not yet stored in the member at this point, so a failure must release it
    // here; after the assignment below the destructor does it.
    if (PMSessionSetCurrentPMPrinter(session, printer) != kPMNoError) {
        PMRelease(session);
        return false;
    }
    printSession_ = session;
    printer_ = static_cast<PMPrinter>(PMRetain(printer));
    // If the retain failed, the stored session is still released by the destructor.
    return printer_ != nullptr;
}

// Opens the file on first use and keeps it for later calls. The context owns the result and closes
// it, so callers must not. A failed attempt is not remembered and is tried again.
ppd_file_s* ComOrvaneAPZInteractionContext::PPDFile() {
    if (!ownPPD_) {
        std::string url;
        PMPrinter p = printer();
        if (p && PMPrinterCopyDescriptionURL(p, kPMPPDDescriptionType, &url) == kPMNoError &&
            url.starts_with("file://"))
            ownPPD_ = ppdOpenFile(url.c_str() + 7);
    }
    return ownPPD_;
}

platform::Value ComOrvaneAPZInteractionContext::attributeForKey(std::string_view key) const {
    if (key.empty()) return {};
    // With its own container the context never asks the session, even for a key the container
    // lacks.
    if (attributes_) {
        const platform::Value* v = attributes_->find(key);
        return v ? *v : platform::Value();
    }
    platform::Value v;
    if (PMSessionGetDataFromSession(printSession(), key, &v) != kPMNoError) return {};
    return v;
}

bool ComOrvaneAPZInteractionContext::setAttribute(const platform::Value& value, std::string_view key) {
    // A null value is refused, so this method cannot be used to remove an attribute.
    if (value.isNull() || key.empty()) return false;
    if (attributes_) {
        attributes_->set(std::string(key), value);
        return true;
    }
    return PMSessionSetDataInSession(printSession(), std::string(key), value) == kPMNoError;
}

bool ComOrvaneAPZInteractionContext::setBoolAttribute(bool value, std::string_view key) {
    return setAttribute(value, key);
}

bool ComOrvaneAPZInteractionContext::setPointerAttribute(std::uintptr_t value, std::string_view key) {
    // The cast fixes the type handed to Value, whatever type std::uintptr_t is on the platform.
    return setAttribute(static_cast<unsigned long long>(value), key);
}

bool ComOrvaneAPZInteractionContext::setIntAttribute(std::int64_t value, std::string_view key) {
    return setAttribute(static_cast<long long>(value), key);
}

bool ComOrvaneAPZInteractionContext::setStringAttribute(const std::string* value, std::string_view key) {
    // A null pointer gives false without touching the attributes.
    return value && setAttribute(*value, key);
}

// The base holds no settings or page format to copy from, so both copy methods report failure; the
// context with its own objects overrides them.
bool ComOrvaneAPZInteractionContext::copyPrintSettings(PMPrintSettings) { return false; }
bool ComOrvaneAPZInteractionContext::copyPageFormat(PMPageFormat) { return false; }

// Tells two cases apart: a known key without an object gives the null object, an unknown key gives
// an empty Ref. Asking for "PPDFile" may open the file.
pz::Ref ComOrvaneAPZInteractionContext::propertyForName(std::string_view key) {
    auto orNull = [](pz::Ref r) { return r ? r : pz::Ref::retain(PZNullGet()); };
    if (key == "printSession") return orNull(pz::handle(PZ_HANDLE_PRINT_SESSION, printSession()));
    if (key == "printer") return orNull(pz::handle(PZ_HANDLE_PRINTER, printer()));
    if (key == "printSettings") return orNull(pz::handle(PZ_HANDLE_PRINT_SETTINGS, printSettings()));
    if (key == "pageFormat") return orNull(pz::handle(PZ_HANDLE_PAGE_FORMAT, pageFormat()));
    if (key == "PPDFile") return orNull(pz::handle(PZ_HANDLE_PPD_FILE, PPDFile()));
    if (key == "attributes") return attributes_ ? pz::fromValue(*attributes_) : pz::Ref::retain(PZNullGet());
    return {};
}

// ---- Own objects ----

std::shared_ptr<ComOrvaneAPZPMObjectsInteractionContext>
ComOrvaneAPZPMObjectsInteractionContext::interactionContextWithPrinter(PMPrinter printer,
                                                                       PMPrintSettings printSettings,
                                                                       PMPageFormat pageFormat,
                                                                       bool usesCustomAttributesContainer) {
    std::shared_ptr<ComOrvaneAPZPMObjectsInteractionContext> c(new ComOrvaneAPZPMObjectsInteractionContext);
    // All three objects are needed. With a printer and settings but no page format, for example,
    // the context is still returned, but without session, printer or copies.
    const bool objects = printer && printSettings && pageFormat;
    if (!c->initWithPrinter(objects ? printer : nullptr, usesCustomAttributesContainer)) return nullptr;
    if (!objects) return c;
    c->setPrintSettings(printSettings);
    c->setPageFormat(pageFormat);
    return c;
}

// Runs before the base destructor, so the copies are released ahead of the session and printer.
ComOrvaneAPZPMObjectsInteractionContext::~ComOrvaneAPZPMObjectsInteractionContext() {
    if (printSettings_) PMRelease(printSettings_);
    if (pageFormat_) PMRelease(pageFormat_);
}

// Works on a private copy, created once and overwritten by later calls, so the caller's object is
// not changed.
void ComOrvaneAPZPMObjectsInteractionContext::setPrintSettings(PMPrintSettings settings) {
    if (!printSettings_ && PMCreatePrintSettings(&printSettings_) != kPMNoError) return;
    if (PMCopyPrintSettings(settings, printSettings_) != kPMNoError) return;
    platform::Value type;
    if (PMPrintSettingsGetValue(printSettings_, kPZPageToPaperMappingTypeKey, &type) == kPMNoError &&
        type.isNumber()) {
        // The mapping type is taken out of the private copy, which gets 1 instead, and is put back
        // by copyPrintSettings. With 2 in the source, the copy holds 1 and a destination later
        // receives 2.
        pageToPaperMappingType_ = static_cast<std::int32_t>(type.toInt());
        (void)PMPrintSettingsSetValue(printSettings_, kPZPageToPaperMappingTypeKey, 1);
    }
}

void ComOrvaneAPZPMObjectsInteractionContext::setPageFormat(PMPageFormat format) {
    if (!pageFormat_ && PMCreatePageFormat(&pageFormat_) != kPMNoError) return;
    (void)PMCopyPageFormat(format, pageFormat_);
}

bool ComOrvaneAPZPMObjectsInteractionContext::copyPrintSettings(PMPrintSettings destination) {
    if (PMCopyPrintSettings(printSettings_, destination) != kPMNoError) return false;
    // Has to follow the copy, which would otherwise overwrite the restored type with the 1 held in
    // the private settings.
    if (pageToPaperMappingType_ != 0)
        (void)PMPrintSettingsSetValue(destination, kPZPageToPaperMappingTypeKey, pageToPaperMappingType_);
    return true;
}

bool ComOrvaneAPZPMObjectsInteractionContext::copyPageFormat(PMPageFormat destination) {
    return PMCopyPageFormat(pageFormat_, destination) == kPMNoError;
}

// A missing library function, a failed call and a null mode all give nullopt. The text is copied,
// so the result does not depend on the library's pointer.
std::optional<std::string> ComOrvaneAPZPMObjectsInteractionContext::colorMatchingMode() {
    auto get = reinterpret_cast<GetModeFn>(printCoreFunction(kGetColorMatchingMode));
    const char* mode = nullptr;
    if (!get || get(printSession_, printSettings_, &mode) != kPMNoError || !mode) return std::nullopt;
    return std::string(mode);
}

bool ComOrvaneAPZPMObjectsInteractionContext::setColorMatchingMode(const std::string& mode) {
    auto set = reinterpret_cast<SetModeFn>(printCoreFunction(kSetColorMatchingMode));
    // A library without the function gives false, the same answer as a failed call.
    return set && set(printSession_, printSettings_, mode.c_str()) == kPMNoError;
}

pz::Ref ComOrvaneAPZPMObjectsInteractionContext::propertyForName(std::string_view key) {
    // Handled here because the base knows no such key and would return an empty Ref.
    if (key == "colorMatchingMode") {
        auto mode = colorMatchingMode();
        return mode ? pz::string(*mode) : pz::Ref::retain(PZNullGet());
    }
    return ComOrvaneAPZInteractionContext::propertyForName(key);
}

// ---- Print dialog ----

std::shared_ptr<ComOrvaneAPZPDEInteractionContext> ComOrvaneAPZPDEInteractionContext::interactionContextWithHostInfo(
    std::shared_ptr<ComOrvaneAPZHostInfo> hostInfo, bool usesCustomAttributesContainer) {
    std::shared_ptr<ComOrvaneAPZPDEInteractionContext> c(new ComOrvaneAPZPDEInteractionContext);
    // No printer is passed, so no session is created; the getters below take the objects from the
    // host info instead.
    if (!c->initWithPrinter(nullptr, usesCustomAttributesContainer)) return nullptr;
    // Must come before the attribute is set: without a custom container the value goes into the
    // session, which is reached through hostInfo_.
    c->hostInfo_ = std::move(hostInfo);
    (void)c->setBoolAttribute(true, kPZIsPDEContextKey);
    return c;
}

// This getter and the three after it give null when there is no host info, which callers see as a
// missing object.
PMPrintSession ComOrvaneAPZPDEInteractionContext::printSession() const {
    return hostInfo_ ? hostInfo_->printSession() : nullptr;
}
PMPrinter ComOrvaneAPZPDEInteractionContext::printer() const { return hostInfo_ ? hostInfo_->printer() : nullptr; }
PMPrintSettings ComOrvaneAPZPDEInteractionContext::printSettings() const {
    return hostInfo_ ? hostInfo_->printSettings() : nullptr;
}
PMPageFormat ComOrvaneAPZPDEInteractionContext::pageFormat() const {
    return hostInfo_ ? hostInfo_->pageFormat() : nullptr;
}

ppd_file_s* ComOrvaneAPZPDEInteractionContext::PPDFile() {
    // The host's file is returned without being stored in ownPPD_, so this context does not close
    // it. The base opens one from the printer's description when the host has none.
    if (ppd_file_s* own = hostInfo_ ? hostInfo_->PPDFile() : nullptr) return own;
    return ComOrvaneAPZInteractionContext::PPDFile();
}

pz::Ref ComOrvaneAPZPDEInteractionContext::propertyForName(std::string_view key) {
    // Both a missing host info and one that has no host object give the null object.
    if (key == "hostInfo")
        return hostInfo_ && hostInfo_->hostInfo() ? pz::handle(PZ_HANDLE_HOST_INFO, hostInfo_->hostInfo())
                                                  : pz::Ref::retain(PZNullGet());
    return ComOrvaneAPZInteractionContext::propertyForName(key);
}
