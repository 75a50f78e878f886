// The special settings and values.
#include "print-settings/ComOrvaneAPZSpecialSettings.h"

#include "print-settings/ComOrvaneAPZConcretePresetta.h"
#include "print-settings/ComOrvaneAPZInteractionProvider.h"

using platform::Value;

namespace {

// Releases a page format made here on every path.
struct Scratch {
    PMPageFormat format = nullptr;
    Scratch() = default;
    // A copy would hold the same format and release it a second time.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        if (format) PMRelease(format);
    }
};

// Gives null both for an empty pointer and for a context of another class, so a caller can cover
// the two cases with one test.
ComOrvaneAPZPMObjectsInteractionContext* objectsContext(const std::shared_ptr<ComOrvaneAPZInteractionContext>& ctx) {
    return dynamic_cast<ComOrvaneAPZPMObjectsInteractionContext*>(ctx.get());
}

// The printing layer keeps the modes as "vendor" and "application".
const char* const kVendorMode = "AP_VendorColorMatching";
const char* const kApplicationMode = "AP_ApplicationColorMatching";

// Brings both spellings of a mode to one form, which value() then compares: "vendor" becomes
// "AP_VendorColorMatching", and a mode that already has the long form passes unchanged. An absent
// mode equals neither string and stays absent.
std::optional<std::string> modeOfContext(ComOrvaneAPZInteractionContext* ctx) {
    std::optional<std::string> mode = ctx ? ctx->colorMatchingMode() : std::nullopt;
    if (mode == "vendor") return kVendorMode;
    if (mode == "application") return kApplicationMode;
    return mode;
}

}  // namespace

// ---- Named paper sizes ----

ComOrvaneAPZConcretePaperSize::ComOrvaneAPZConcretePaperSize(std::string name, PMPageFormat pageFormat)
    : name_(std::move(name)), pageFormat_(pageFormat) {
    // The object holds its own reference, given back in the destructor, so the creator may release
    // its own straight after construction.
    if (pageFormat_) PMRetain(pageFormat_);
}

ComOrvaneAPZConcretePaperSize::~ComOrvaneAPZConcretePaperSize() {
    if (pageFormat_) PMRelease(pageFormat_);
}

// Null means no printer or no readable paper list. A list without a usable paper gives an empty
// map instead, so callers can tell the two apart.
std::shared_ptr<ComOrvaneAPZConcretePaperSize::Sizes> ComOrvaneAPZConcretePaperSize::paperSizesForPrinter(
    PMPrinter printer) {
    std::vector<PMPaper> papers;
    if (!printer || PMPrinterGetPaperList(printer, &papers) != kPMNoError) return nullptr;
    auto sizes = std::make_shared<Sizes>();
    for (PMPaper paper : papers) {
        std::string name;
        // The name is the map key, so a paper without one is passed over. One unusable paper does
        // not cost the others.
        if (PMPaperGetPPDPaperName(paper, &name) != kPMNoError || name.empty()) continue;
        PMPageFormat format = nullptr;
        if (PMCreatePageFormatWithPMPaper(&format, paper) != kPMNoError || !format) continue;
        (*sizes)[name] = std::make_shared<ComOrvaneAPZConcretePaperSize>(name, format);  // a later paper wins
        // Gives up the reference from the create call. The count goes from one to two in the
        // constructor and back to one here, which leaves the paper size object as the holder.
        PMRelease(format);
    }
    return sizes;
}

// ---- Page orientation ----

const std::map<std::string, PMOrientation>& ComOrvaneAPZConcretePageOrientationSetting::orientationsMap() {
    if (!orientationsMap_)
        orientationsMap_ = std::map<std::string, PMOrientation>{{"Portrait", kPMPortrait},
                                                                {"Landscape", kPMLandscape},
                                                                {"Reverse Portrait", kPMReversePortrait},
                                                                {"Reverse Landscape", kPMReverseLandscape}};
    return *orientationsMap_;
}

// Changes the orientation in a working copy of the current page format, then hands that copy to
// the context and has the provider apply it. Each failure before setPageFormat returns false with
// the context's format not yet replaced.
bool ComOrvaneAPZConcretePageOrientationSetting::setConcreteValue(const PZValuePtr& value) {
    auto provider = settingImpl().interactionProvider();
    if (!provider || !value) return false;
    auto ctx = provider->updatedContext();
    Scratch scratch;
    if (PMCreatePageFormat(&scratch.format) != kPMNoError) return false;
    auto* objects = objectsContext(ctx);
    // The current format is copied into the scratch one first, so paper and scale are kept and
    // only the orientation changes. A context that is not of the PM objects class cannot take a
    // format back and ends the attempt.
    if (!ctx || !ctx->copyPageFormat(scratch.format) || !objects) return false;
    auto it = orientationsMap().find(value->name());
    // A name outside the map is passed on as 0, and the result of PMSetOrientation then decides
    // whether the change goes ahead.
    const PMOrientation orientation = it == orientationsMap().end() ? 0 : it->second;
    if (PMSetOrientation(scratch.format, orientation, kPMUnlocked) != kPMNoError) return false;
    objects->setPageFormat(scratch.format);
    // The scratch format is released on return, so it is still held while the provider applies it.
    return provider->applyNewPageFormat();
}

// ---- Paper size ----

std::shared_ptr<ComOrvaneAPZConcretePaperSize::Sizes> ComOrvaneAPZConcretePaperSizeSetting::paperSizes() {
    // The flag is separate from the pointer so that a null answer is remembered too and not asked
    // for again. A missing presetta does not set it, so a later call can still succeed.
    if (!paperSizesTaken_) {
        auto presetta = this->presetta();
        if (!presetta) return nullptr;
        paperSizes_ = presetta->paperSizes();
        paperSizesTaken_ = true;
    }
    return paperSizes_;
}

// The returned format is borrowed from the paper size object in paperSizes_. The caller must not
// release it, and it is good only as long as that object lives.
PMPageFormat ComOrvaneAPZConcretePaperSizeSetting::pageFormatForName(const std::string& name) {
    if (name.empty()) return nullptr;
    auto sizes = paperSizes();
    if (!sizes) return nullptr;
    auto it = sizes->find(name);
    return it == sizes->end() ? nullptr : it->second->pageFormat();
}

bool ComOrvaneAPZConcretePaperSizeSetting::setConcreteValue(const PZValuePtr& value) {
    if (!value) return false;
    PMPageFormat target = pageFormatForName(value->name());
    // The value's own name is tried first, and its PPD name only if that finds no format.
    if (!target) target = pageFormatForName(value->attributeForKey("PZPaperSizeValuePPDName").plain().stringOr());
    auto provider = settingImpl().interactionProvider();
    if (!target || !provider) return false;
    auto ctx = provider->updatedContext();
    Scratch scratch;
    if (PMCreatePageFormat(&scratch.format) != kPMNoError) return false;
    auto* objects = objectsContext(ctx);
    if (!ctx || !ctx->copyPageFormat(scratch.format) || !objects) return false;
    // Orientation and scale are read from the current format and written to the target, so
    // choosing another paper keeps both. With landscape and a scale of 75 in force, the new paper
    // gets landscape and 75. The target is the format held by the paper size list, not a copy, so
    // what is set here stays in it until the next call overwrites it.
    PMOrientation orientation = 0;
    double scale = 0;
    if (PMGetOrientation(scratch.format, &orientation) != kPMNoError ||
        PMSetOrientation(target, orientation, kPMUnlocked) != kPMNoError ||
        PMGetScale(scratch.format, &scale) != kPMNoError || PMSetScale(target, scale) != kPMNoError)
        return false;
    // Reached only when all four calls above have succeeded, so the context never receives a
    // format with just one of the two settings carried over.
    objects->setPageFormat(target);
    return provider->applyNewPageFormat();
}

// ---- Range ----

PZValuePtr ComOrvaneAPZConcreteRangeSetting::limit(const char* key) {
    // Works in two steps: the attribute holds the name of a value, not a number, and that name is
    // then looked up among the setting's values. An attribute that is not a string gives null.
    const PZAttribute name = settingImpl().attributeForKey(key);
    const std::string* text = name.plain().string();
    return text ? settingImpl().cachedValueForName(*text) : nullptr;
}

long long ComOrvaneAPZConcreteRangeSetting::numberOfTickMarks() {
    return settingImpl().attributeForKey("PZRangeSettingNumberOfTickmarksKey").plain().toInt();
}

const PZKeyTable<ComOrvaneAPZConcreteSetting>& ComOrvaneAPZConcreteRangeSetting::keyTable() const {
    using S = ComOrvaneAPZConcreteSetting;
    // Built once and shared by all range settings: a copy of the common table with three keys
    // added, so the common keys still work. The other key tables in this file follow the same
    // pattern.
    static const PZKeyTable<S> table = [] {
        PZKeyTable<S> t = commonKeyTable();
        // The table is typed for the base class, so each entry casts down. The cast holds only
        // because this class alone hands out the table; it must not be used with another kind of
        // setting.
        t["minValue"] = [](S& s) { return PZAttribute(static_cast<ComOrvaneAPZConcreteRangeSetting&>(s).minValue()); };
        t["maxValue"] = [](S& s) { return PZAttribute(static_cast<ComOrvaneAPZConcreteRangeSetting&>(s).maxValue()); };
        t["numberOfTickMarks"] = [](S& s) {
            return PZAttribute(Value(static_cast<ComOrvaneAPZConcreteRangeSetting&>(s).numberOfTickMarks()));
        };
        return t;
    }();
    return table;
}

// ---- Colour matching mode ----

ComOrvaneAPZConcreteColorMatchingModeSetting::~ComOrvaneAPZConcreteColorMatchingModeSetting() {
    // The members are tested directly, because the accessors would create a missing value just to
    // invalidate it. Holders of these values may outlive the setting, so they are told here.
    if (vendor_) vendor_->invalidate();
    if (application_) application_->invalidate();
}

PZValuePtr ComOrvaneAPZConcreteColorMatchingModeSetting::vendorColorMatchingModeValue() {
    // Made on first use and then returned as the same object each time. A null result is not
    // remembered, so the next call tries again.
    if (!vendor_) vendor_ = ComOrvaneAPZConcreteSettingValue::settingValueWithName("vendor", sharedSettingImpl());
    return vendor_;
}

PZValuePtr ComOrvaneAPZConcreteColorMatchingModeSetting::applicationColorMatchingModeValue() {
    if (!application_)
        application_ = ComOrvaneAPZConcreteSettingValue::settingValueWithName("application", sharedSettingImpl());
    return application_;
}

// There is a choice only when the vendor mode is available; the application mode is not asked.
bool ComOrvaneAPZConcreteColorMatchingModeSetting::canBeChanged() {
    PZValuePtr vendor = vendorColorMatchingModeValue();
    return vendor && vendor->isAvailable();
}

PZValueList ComOrvaneAPZConcreteColorMatchingModeSetting::supportedValues() {
    PZValueList out;
    // Vendor comes first. A value that could not be made is left out, so the list has two entries
    // at most and contains no null.
    for (PZValuePtr v : {vendorColorMatchingModeValue(), applicationColorMatchingModeValue()})
        if (v) out.push_back(v);
    return out;
}

// Without the vendor mode the list shrinks to the application value alone, and is empty if even
// that could not be made.
PZValueList ComOrvaneAPZConcreteColorMatchingModeSetting::availableValues() {
    if (canBeChanged()) return supportedValues();
    PZValuePtr application = applicationColorMatchingModeValue();
    return application ? PZValueList{application} : PZValueList{};
}

// Knows only the two short names; "AP_VendorColorMatching" gives null here. A known but
// unavailable value is treated like an unknown name.
PZValuePtr ComOrvaneAPZConcreteColorMatchingModeSetting::valueForName(const std::string& name) {
    PZValuePtr v = name == "vendor" ? vendorColorMatchingModeValue()
                   : name == "application" ? applicationColorMatchingModeValue()
                                           : nullptr;
    return v && v->isAvailable() ? v : nullptr;
}

// Reads the mode from the context and not from the cached values. Thanks to modeOfContext,
// "vendor" and "AP_VendorColorMatching" both lead to the vendor value. Another mode, no mode or no
// provider leads to the default value.
PZValuePtr ComOrvaneAPZConcreteColorMatchingModeSetting::value() {
    auto provider = settingImpl().interactionProvider();
    const std::optional<std::string> mode = modeOfContext(provider ? provider->context().get() : nullptr);
    if (mode && *mode == kVendorMode) return vendorColorMatchingModeValue();
    if (mode && *mode == kApplicationMode) return applicationColorMatchingModeValue();
    return defaultValue();
}

bool ComOrvaneAPZConcreteColorMatchingModeSetting::setConcreteValue(const PZValuePtr& value) {
    if (!value || !value->isAvailable()) return false;
    // Narrows the value to the two known names, so a value from some other setting is refused
    // before the context is touched.
    const std::string mode = value->name() == "vendor" || value->name() == "application" ? value->name() : "";
    auto presetta = this->presetta();
    auto provider = presetta ? presetta->interactionProvider() : nullptr;
    if (mode.empty() || !provider) return false;
    auto ctx = provider->updatedContext();
    auto* objects = objectsContext(ctx);
    // Also covers a null context, since objectsContext returns null for it.
    if (!objects) return false;
    if (!objects->setColorMatchingMode(mode)) return false;  // the layer's own name of the mode
    // Comes after the mode is stored, so the presetta handles the notification with the new mode
    // in place, and before the settings are restored. A refused mode gets to neither step.
    presetta->handleNotification("PMPrintColorMatchingTypeDidChangeNotification");
    return provider->restoreSettingsAndReturnErrorData(nullptr);
}

// Only the vendor mode has a condition: the presetta must support custom colour matching. If the
// setting or presetta is gone, vendor counts as unavailable, while any other name stays available.
bool ComOrvaneAPZColorMatchingModeValueImpl::isAvailable() {
    if (name() != "vendor") return true;
    auto setting = settingImpl();
    auto presetta = setting ? setting->presetta() : nullptr;
    return presetta && presetta->supportsCustomColorMatching();
}

const PZKeyTable<ComOrvaneAPZSettingValueImpl>& ComOrvaneAPZColorMatchingModeValueImpl::keyTable() const {
    using V = ComOrvaneAPZSettingValueImpl;
    static const PZKeyTable<V> table = [] {
        PZKeyTable<V> t = commonKeyTable();
        // Assignment overwrites an entry of the same key from the common table, so this class's
        // own answer is the one used.
        t["isAvailableInPDE"] = [](V& v) {
            return PZAttribute(static_cast<ComOrvaneAPZColorMatchingModeValueImpl&>(v).isAvailableInPDE());
        };
        return t;
    }();
    return table;
}

// ---- Special values ----

std::vector<std::string> ComOrvaneAPZMediaTypeConcreteValue::keysOfSupportedAttributes() {
    // These names must have entries in keyTable below, which does the actual reading.
    return {"categoryName", "vendorName", "marginsLimitation"};
}

const PZKeyTable<ComOrvaneAPZConcreteSettingValue>& ComOrvaneAPZMediaTypeConcreteValue::keyTable() const {
    using V = ComOrvaneAPZConcreteSettingValue;
    using M = ComOrvaneAPZMediaTypeConcreteValue;
    static const PZKeyTable<V> table = [] {
        PZKeyTable<V> t = commonKeyTable();
        t["categoryName"] = [](V& v) { return PZAttribute(static_cast<M&>(v).categoryName()); };
        t["vendorName"] = [](V& v) { return PZAttribute(static_cast<M&>(v).vendorName()); };
        // Can be read by key although keysOfSupportedAttributes does not list it, so code that
        // walks that list will not come across it.
        t["notLocalizedCategoryName"] = [](V& v) { return PZAttribute(static_cast<M&>(v).notLocalizedCategoryName()); };
        t["marginsLimitation"] = [](V& v) { return PZAttribute(PZBoxRect(static_cast<M&>(v).marginsLimitation())); };
        return t;
    }();
    return table;
}

std::vector<std::string> ComOrvaneAPZColorSyncProfileConcreteValue::keysOfSupportedAttributes() {
    // A key added here also needs an entry in the table below; at present the two match one to
    // one.
    return {"URL", "factoryProfileURL", "currentProfileURL"};
}

const PZKeyTable<ComOrvaneAPZConcreteSettingValue>& ComOrvaneAPZColorSyncProfileConcreteValue::keyTable() const {
    using V = ComOrvaneAPZConcreteSettingValue;
    using C = ComOrvaneAPZColorSyncProfileConcreteValue;
    static const PZKeyTable<V> table = [] {
        PZKeyTable<V> t = commonKeyTable();
        t["URL"] = [](V& v) { return PZAttribute(static_cast<C&>(v).URL()); };
        t["factoryProfileURL"] = [](V& v) { return PZAttribute(static_cast<C&>(v).factoryProfileURL()); };
        t["currentProfileURL"] = [](V& v) { return PZAttribute(static_cast<C&>(v).currentProfileURL()); };
        return t;
    }();
    return table;
}

std::vector<std::string> ComOrvaneAPZPaperSourceConcreteValue::keysOfSupportedAttributes() {
    // The sizes and margins among these are structures, which the table boxes before they become
    // attributes; the rest are passed as they are.
    return {"maxSupportedPaperSize", "minSupportedPaperSize", "supportedPaperMargins",
            "isRoll",                "applicablePaperSizes",  "applicableMediaTypes"};
}

const PZKeyTable<ComOrvaneAPZConcreteSettingValue>& ComOrvaneAPZPaperSourceConcreteValue::keyTable() const {
    using V = ComOrvaneAPZConcreteSettingValue;
    using P = ComOrvaneAPZPaperSourceConcreteValue;
    static const PZKeyTable<V> table = [] {
        PZKeyTable<V> t = commonKeyTable();
        t["maxSupportedPaperSize"] = [](V& v) { return PZAttribute(PZBoxSize(static_cast<P&>(v).maxSupportedPaperSize())); };
        t["minSupportedPaperSize"] = [](V& v) { return PZAttribute(PZBoxSize(static_cast<P&>(v).minSupportedPaperSize())); };
        t["supportedPaperMargins"] = [](V& v) { return PZAttribute(PZBoxRect(static_cast<P&>(v).supportedPaperMargins())); };
        t["isRoll"] = [](V& v) { return PZAttribute(static_cast<P&>(v).isRoll()); };
        t["applicablePaperSizes"] = [](V& v) { return PZAttribute(static_cast<P&>(v).applicablePaperSizes()); };
        t["applicableMediaTypes"] = [](V& v) { return PZAttribute(static_cast<P&>(v).applicableMediaTypes()); };
        return t;
    }();
    return table;
}

std::vector<std::string> ComOrvaneAPZPaperSizeConcreteValue::keysOfSupportedAttributes() {
    // All eight keys are answered by the table below. Both rectangles are boxed there, and the six
    // flags are passed directly.
    return {"paperRect",     "pageRect",  "isAutoDuplexSupported", "isManualDuplexSupported", "isBannerPaper",
            "isFullBleedSupported", "isValid", "isCustom"};
}

const PZKeyTable<ComOrvaneAPZConcreteSettingValue>& ComOrvaneAPZPaperSizeConcreteValue::keyTable() const {
    using V = ComOrvaneAPZConcreteSettingValue;
    using P = ComOrvaneAPZPaperSizeConcreteValue;
    static const PZKeyTable<V> table = [] {
        PZKeyTable<V> t = commonKeyTable();
        t["paperRect"] = [](V& v) { return PZAttribute(PZBoxRect(static_cast<P&>(v).paperRect())); };
        t["pageRect"] = [](V& v) { return PZAttribute(PZBoxRect(static_cast<P&>(v).pageRect())); };
        t["isAutoDuplexSupported"] = [](V& v) { return PZAttribute(static_cast<P&>(v).isAutoDuplexSupported()); };
        t["isManualDuplexSupported"] = [](V& v) { return PZAttribute(static_cast<P&>(v).isManualDuplexSupported()); };
        t["isBannerPaper"] = [](V& v) { return PZAttribute(static_cast<P&>(v).isBannerPaper()); };
        t["isFullBleedSupported"] = [](V& v) { return PZAttribute(static_cast<P&>(v).isFullBleedSupported()); };
        t["isValid"] = [](V& v) { return PZAttribute(static_cast<P&>(v).isValid()); };
        t["isCustom"] = [](V& v) { return PZAttribute(static_cast<P&>(v).isCustom()); };
        return t;
    }();
    return table;
}

// ---- Registrations ----

namespace {

// Pairs a class with its name as text. classNameForSetting reports that text, and nothing checks
// it against T, so the two have to be kept the same by hand.
template <class T>
ComOrvaneAPZConcreteSettingFactory::SettingClass settingClass(const char* name) {
    return {name, [](std::shared_ptr<ComOrvaneAPZSettingImpl> impl) { return std::make_shared<T>(std::move(impl)); }};
}

template <class T>
ComOrvaneAPZConcreteSettingValueFactory::ValueClass valueClass(const char* name) {
    // The impl is moved into the new value, so the wrapper takes over the reference instead of
    // adding one.
    return {name, [](std::shared_ptr<ComOrvaneAPZSettingValueImpl> impl) { return std::make_shared<T>(std::move(impl)); }};
}

}  // namespace

// Called from within the once call for the built-ins, so it may only register. A lookup from here
// would enter that call again.
void PZRegisterSpecialClasses() {
    auto& settings = ComOrvaneAPZConcreteSettingFactory::sharedFactory();
    // Versions are matched exactly, so each one needs its own registration.
    for (unsigned version : {10u, 20u, 30u, 40u, 50u}) {
        settings.registerClassForName(
            settingClass<ComOrvaneAPZConcretePageOrientationSetting>("ComOrvaneAPZConcretePageOrientationSetting"),
            "QzPageOrientation", version);
        settings.registerClassForName(
            settingClass<ComOrvaneAPZConcretePaperSizeSetting>("ComOrvaneAPZConcretePaperSizeSetting"), "OVNPaperInfo",
            version);
    }
    // Has no withData, so a colour matching value can be made only by name. Its named entry is
    // found before the generic one, so a record for this setting gives null even in versions 20
    // and 30, whose generic classes accept records.
    const ComOrvaneAPZSettingValueImplFactory::ValueImplClass colorMatching{
        "ComOrvaneAPZColorMatchingModeValueImpl",
        [](const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& s) {
            return std::make_shared<ComOrvaneAPZColorMatchingModeValueImpl>(name, s);
        },
        nullptr};
    // Version 10 is left out: there "PZColorMatchingMode" gets the plain setting class and the
    // generic value impl, and the provider is not asked for types.
    for (unsigned version : {20u, 30u, 40u, 50u}) {
        settings.registerClassForName(
            settingClass<ComOrvaneAPZConcreteColorMatchingModeSetting>("ComOrvaneAPZConcreteColorMatchingModeSetting"),
            "PZColorMatchingMode", version);
        // Registered by type, so it applies to each setting that the provider reports as type 3,
        // whatever its name.
        settings.registerClassForType(settingClass<ComOrvaneAPZConcreteRangeSetting>("ComOrvaneAPZConcreteRangeSetting"),
                                      3, version);
        ComOrvaneAPZSettingValueImplFactory::sharedFactory().registerClass(colorMatching, version, "PZColorMatchingMode");
    }
    // These registrations carry no version and so hold for all plug-in versions.
    auto& values = ComOrvaneAPZConcreteSettingValueFactory::sharedFactory();
    values.registerClassForSettingName(valueClass<ComOrvaneAPZMediaTypeConcreteValue>("ComOrvaneAPZMediaTypeConcreteValue"),
                                       "OVNPaperType");
    values.registerClassForSettingName(
        valueClass<ComOrvaneAPZColorSyncProfileConcreteValue>("ComOrvaneAPZColorSyncProfileConcreteValue"),
        "QzColorSyncProfile");
    values.registerClassForSettingName(
        valueClass<ComOrvaneAPZPaperSourceConcreteValue>("ComOrvaneAPZPaperSourceConcreteValue"), "OVNPaperSource");
    // Both settings share one value class. Only "OVNPaperInfo" also has a setting class registered
    // by name, so "QzPhysicalPaperSize" pairs these values with the plain setting class unless its
    // type selects another.
    for (const char* name : {"OVNPaperInfo", "QzPhysicalPaperSize"})
        values.registerClassForSettingName(
            valueClass<ComOrvaneAPZPaperSizeConcreteValue>("ComOrvaneAPZPaperSizeConcreteValue"), name);
}
