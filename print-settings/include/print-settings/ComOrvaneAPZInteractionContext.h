// ComOrvaneAPZInteractionContext and its two kinds: what a settings plug-in works on for one
// print-settings object (session, printer, print settings, page format, PPD, attributes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/printing/PrintCore.h"
#include "print-settings/PZValues.h"

struct ppd_file_s;
class ComOrvaneAPZHostInfo;

// Attribute keys shared by the library and the plug-in.
inline constexpr std::string_view kPZPrintModelNameKey = "PZ_PrintModelNameKey";
inline constexpr std::string_view kPZPDEPathKey = "PZ_PDEPath";
inline constexpr std::string_view kPZPMPathKey = "PZ_PMPath";
inline constexpr std::string_view kPZPrintSettingsBundlePathKey = "PZ_PrintSettingsBundlePath";
inline constexpr std::string_view kPZIsPDEContextKey = "PZ_IsPDEContext";
inline constexpr std::string_view kPZNotifyAboutChangedSettingsKey = "PZ_NotifyAboutChangedSettingsOnSavingSettings";
inline constexpr std::string_view kPZStandardPrintSettingsOnlyKey = "PZ_StandardPrintSettingsOnly";
inline constexpr std::string_view kPZPageFormatSettingsOnlyKey = "PZ_PageFormatSettingsOnly";
inline constexpr std::string_view kPZSettingValueIsValidatingKey = "PZ_SettingValueIsValidating";
inline constexpr std::string_view kPZPageToPaperMappingTypeKey = "com.apple.print.PageToPaperMappingType";

// Contract:
// - Attributes live in the context's own dictionary when it keeps one
//   (usesCustomAttributesContainer), otherwise in the print session's data, where
//   plug-ins of versions 10 and 20 read them.
// - PPDFile() opens the printer's PPD on first use and keeps it; a failure is retried
//   on the next use.
// - A context is used from one thread at a time: the thread driving its provider.
class ComOrvaneAPZInteractionContext {
public:
    virtual ~ComOrvaneAPZInteractionContext();
    ComOrvaneAPZInteractionContext(const ComOrvaneAPZInteractionContext&) = delete;
    ComOrvaneAPZInteractionContext& operator=(const ComOrvaneAPZInteractionContext&) = delete;

    virtual PMPrintSession printSession() const { return printSession_; }
    virtual PMPrinter printer() const { return printer_; }
    virtual PMPrintSettings printSettings() const { return nullptr; }
    virtual PMPageFormat pageFormat() const { return nullptr; }
    virtual ppd_file_s* PPDFile();
    // The colour matching mode ("vendor", "application"), or nullopt where unknown.
    virtual std::optional<std::string> colorMatchingMode() { return std::nullopt; }

    bool usesCustomAttributesContainer() const { return attributes_.has_value(); }
    const platform::Dictionary* attributes() const { return attributes_ ? &*attributes_ : nullptr; }

    // The attribute's value, or null.
    platform::Value attributeForKey(std::string_view key) const;
    // NO for a null value or an empty key, or when the print session refuses it.
    [[nodiscard]] bool setAttribute(const platform::Value& value, std::string_view key);
    bool setBoolAttribute(bool value, std::string_view key);
    bool setPointerAttribute(std::uintptr_t value, std::string_view key);
    bool setIntAttribute(std::int64_t value, std::string_view key);
    bool setStringAttribute(const std::string* value, std::string_view key);  // NO for null

    // Copies out of the context; NO where the kind of context does not copy.
    virtual bool copyPrintSettings(PMPrintSettings destination);
    virtual bool copyPageFormat(PMPageFormat destination);

    // For the attribute callback of plug-ins: the property named key as a plug-in value
    // (platform objects lent as handles), or empty when key names no property.
    virtual pz::Ref propertyForName(std::string_view key);

    // The printing system's colour-matching functions, looked up by name once per
    // process. Tests replace the lookup (one answering null makes every function absent;
    // an empty one restores the printing library's) and start over.
    using FunctionLookup = std::function<void*(const char* name)>;
    static void setPrintCoreFunctionLookupForTesting(FunctionLookup lookup);

protected:
    ComOrvaneAPZInteractionContext() = default;
    // False when the printer cannot be made current in a new session.
    bool initWithPrinter(PMPrinter printer, bool usesCustomAttributesContainer);

    static void* printCoreFunction(int index);

    PMPrintSession printSession_ = nullptr;  // owned
    PMPrinter printer_ = nullptr;            // owned
    ppd_file_s* ownPPD_ = nullptr;           // opened here, closed here
    std::optional<platform::Dictionary> attributes_;
};

// A context over objects of its own (applications and C callers). The plug-in always
// sees page-to-paper mapping type 1; copies handed out carry the caller's type back.
class ComOrvaneAPZPMObjectsInteractionContext : public ComOrvaneAPZInteractionContext {
public:
    // Without printer, settings and page format the context has no session and no objects.
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZPMObjectsInteractionContext> interactionContextWithPrinter(
        PMPrinter printer, PMPrintSettings printSettings, PMPageFormat pageFormat,
        bool usesCustomAttributesContainer);
    ~ComOrvaneAPZPMObjectsInteractionContext() override;

    PMPrintSettings printSettings() const override { return printSettings_; }
    PMPageFormat pageFormat() const override { return pageFormat_; }
    void setPrintSettings(PMPrintSettings settings);
    void setPageFormat(PMPageFormat format);
    bool copyPrintSettings(PMPrintSettings destination) override;
    bool copyPageFormat(PMPageFormat destination) override;

    std::optional<std::string> colorMatchingMode() override;
    bool setColorMatchingMode(const std::string& mode);
    std::int32_t pageToPaperMappingType() const { return pageToPaperMappingType_; }
    void setPageToPaperMappingType(std::int32_t type) { pageToPaperMappingType_ = type; }

    pz::Ref propertyForName(std::string_view key) override;

private:
    ComOrvaneAPZPMObjectsInteractionContext() = default;
    PMPrintSettings printSettings_ = nullptr;  // owned copy
    PMPageFormat pageFormat_ = nullptr;        // owned copy
    std::int32_t pageToPaperMappingType_ = 0;  // the caller's; 0 while none was seen
};

// A context over an open print dialog's objects, which it never owns or copies out.
class ComOrvaneAPZPDEInteractionContext : public ComOrvaneAPZInteractionContext {
public:
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZPDEInteractionContext> interactionContextWithHostInfo(
        std::shared_ptr<ComOrvaneAPZHostInfo> hostInfo, bool usesCustomAttributesContainer);

    PMPrintSession printSession() const override;
    PMPrinter printer() const override;
    PMPrintSettings printSettings() const override;
    PMPageFormat pageFormat() const override;
    // The host's PPD, or the host printer's opened here.
    ppd_file_s* PPDFile() override;
    bool copyPrintSettings(PMPrintSettings) override { return false; }
    bool copyPageFormat(PMPageFormat) override { return false; }

    const std::shared_ptr<ComOrvaneAPZHostInfo>& hostInfo() const { return hostInfo_; }
    void setHostInfo(std::shared_ptr<ComOrvaneAPZHostInfo> hostInfo) { hostInfo_ = std::move(hostInfo); }

    pz::Ref propertyForName(std::string_view key) override;

private:
    ComOrvaneAPZPDEInteractionContext() = default;
    std::shared_ptr<ComOrvaneAPZHostInfo> hostInfo_;
};
