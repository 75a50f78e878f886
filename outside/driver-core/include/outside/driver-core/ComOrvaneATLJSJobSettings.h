// ComOrvaneATLJSJobSettings: the job-settings model built from a PPD and CUPS options.
//
// Contract:
// - Every PPD option becomes a setting named by its keyword, its choices the values
//   (in PPD order), its default the PPD default. Aliases (ComOrvaneTLJSNames.h)
//   answer the same setting; synthetic boolean settings are added for the names
//   marked "synthetic" there (default False, hidden).
// - Option values from a job have weight 500; explicit locks use >= 1000.
// - Constraint resolution works over the PPD's UIConstraints and is deterministic:
//   constraints are visited in PPD order, a violated pair changes the unlocked
//   member with the lower weight (the second on a tie) to its default when that
//   clears the conflict, else to its first value (PPD order) that does; locked
//   settings never change. It fails when a conflict has no unlocked member or no
//   solution is found within a bounded number of passes.
// - One thread; not copyable. The PPD is opened privately and closed with the object.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/driver-core/ComOrvaneATLJSSetting.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class ComOrvaneATLPPDFile;

// Error domain: 1 PPD unreadable, 2 unknown option or choice, 3 unresolvable constraints.
inline constexpr std::string_view kTLJSErrorDomain = "com.orvane.tl.js.error";

class ComOrvaneATLJSJobSettings {
public:
    // Settings at the PPD's defaults (ppdMarkDefaults). Null (and *error) when the
    // PPD cannot be opened.
    [[nodiscard]] static std::shared_ptr<ComOrvaneATLJSJobSettings> jobSettingsWithPPDFile(
        std::string_view ppdPath, platform::Error* error = nullptr);
    [[nodiscard]] static std::shared_ptr<ComOrvaneATLJSJobSettings> jobSettingsWithPPDFile(
        const ComOrvaneATLPPDFile& ppd, platform::Error* error = nullptr);

    ComOrvaneATLJSJobSettings(const ComOrvaneATLJSJobSettings&) = delete;
    ComOrvaneATLJSJobSettings& operator=(const ComOrvaneATLJSJobSettings&) = delete;
    ~ComOrvaneATLJSJobSettings();

    // Applies job options (key -> string value): PPD options by keyword (also
    // "media" for PageSize/MediaType/InputSlot and "Custom.WxH" sizes), synthetic
    // settings by name. Each applied setting gets weight 500 unless it is locked
    // (locked ones keep their value). Unknown keys are ignored. A size outside the
    // PPD's custom limits or unparsable sets ComOrvanekTLJSInvalidMediaSizeName True.
    // False (and *error) when a known option names an unknown choice; the other
    // options are still applied. ppdPath is accepted for interface compatibility.
    bool applyCUPSOptions(const platform::Dictionary& options, std::string_view ppdPath = {},
                          platform::Error* error = nullptr);

    // The setting by name or alias; null when there is none.
    std::shared_ptr<ComOrvaneATLJSSetting> settingWithName(std::string_view name) const;
    // All settings: PPD options in PPD order, then synthetic ones.
    const std::vector<std::shared_ptr<ComOrvaneATLJSSetting>>& settings() const { return settings_; }

    // Resolves UIConstraints conflicts (see the contract). options: the
    // ComOrvanekTLJS...Key booleans. True when no conflict remains.
    bool resolveConstraintsWithOptions(const platform::Dictionary& options = {}, platform::Error* error = nullptr);
    // Pairs "Keyword1=Choice1 Keyword2=Choice2" of the constraints now violated.
    std::vector<std::string> conflicts() const;
    // Every setting back to its default value and weight 0.
    void resetValuesToDefaults();
    // Conflicts libcups sees in the PPD marks the model keeps in step (ppdConflicts).
    int markedConflictCount() const;

    // Options for the system rasterizer: the given options with every PPD option's
    // current choice written over them (PageSize as "Custom.WxH" for custom sizes,
    // "media" then dropped), except that "Resolution" and "ColorModel" already in
    // the options are kept; synthetic settings are removed. nullopt when ppd is not
    // the PPD these settings were made from (different path).
    std::optional<platform::Dictionary> rasterizerCUPSOptionsForCUPSOptions(
        const platform::Dictionary& options, const ComOrvaneATLPPDFile& ppd, platform::Error* error = nullptr) const;

    const std::string& ppdPath() const { return ppdPath_; }

private:
    ComOrvaneATLJSJobSettings() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string ppdPath_;
    std::vector<std::shared_ptr<ComOrvaneATLJSSetting>> settings_;
};
