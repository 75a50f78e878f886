// ComOrvaneAPZHostInfo and its two kinds: where a printer's driver, dialog extension and
// settings plug-in live, for one printer or one open print dialog.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Value.h"
#include "platform/printing/PrintCore.h"

struct ppd_file_s;

// The print dialog's host object: the dialog's own platform objects. It outlives every
// host information made over it.
class ComOrvaneAPZPrintDialogHost {
public:
    virtual ~ComOrvaneAPZPrintDialogHost() = default;
    virtual ::PMPrinter PMPrinter() = 0;
    virtual PMPrintSession printSession() = 0;
    virtual PMPrintSettings printSettings() = 0;
    virtual PMPageFormat pageFormat() = 0;
    virtual ppd_file_s* ppdFile() = 0;  // may be null
};

// Contract:
// - plugInBundle() searches once; its results (plug-in bundle, driver bundle path, PDE
//   path) are kept for the object's life.
// - Code folders are trusted only when they lie inside the installed plug-in folders
//   (or a folder allowed with Bundle::allowCodeFolder), every component of their path
//   and of a link's target is owned by root or this process's user and writable by
//   nobody else (a root-owned sticky folder excepted), and the printer is a local
//   queue. The search treats any other folder as absent.
// - Used from one thread at a time.
class ComOrvaneAPZHostInfo {
public:
    virtual ~ComOrvaneAPZHostInfo() = default;
    ComOrvaneAPZHostInfo(const ComOrvaneAPZHostInfo&) = delete;
    ComOrvaneAPZHostInfo& operator=(const ComOrvaneAPZHostInfo&) = delete;

    // The dialog's host object, or null for printer host information.
    virtual ComOrvaneAPZPrintDialogHost* hostInfo() const { return nullptr; }
    virtual PMPrinter printer() const = 0;
    virtual PMPrintSession printSession() const { return nullptr; }
    virtual PMPrintSettings printSettings() const { return nullptr; }
    virtual PMPageFormat pageFormat() const { return nullptr; }
    // The host's own open PPD (not owned), or null.
    virtual ppd_file_s* PPDFile() const { return nullptr; }
    virtual std::string PDEPath() = 0;
    std::string printerModelName();  // PPD "ModelName"
    std::string driverVersion();     // PPD "FileVersion"

    // The settings plug-in bundle, or empty.
    std::shared_ptr<platform::Bundle> plugInBundle();
    std::string driverBundlePath();
    // One string, an array of strings, or null; see the class comment of the reader.
    platform::Value PPDAttributeForName(std::string_view keyword);
    std::string cachedPDEPath() const;
    void setCachedPDEPath(const std::string& path);

    // The destination of a symbolic link at path (one level; a relative destination is
    // taken from the link's folder), or path itself.
    static std::string resolvedPathForPath(const std::string& path);
    static bool directoryExistsAtPath(const std::string& path);
    // Whether code may be loaded from the folder at path (see the contract).
    static bool isTrustedCodeFolder(const std::string& path);

protected:
    ComOrvaneAPZHostInfo() = default;
    platform::Dictionary cachedData_;  // "DriverBundlePath", "PDEPath"
    std::shared_ptr<platform::Bundle> interactionBundle_;  // "InteractionBundle"

private:
    bool usableFolder(const std::string& path, bool remote) const;
    std::string PPDString(std::string_view keyword);
};

// Host information over an open print dialog.
class ComOrvaneAPZPDEHostInfo : public ComOrvaneAPZHostInfo {
public:
    // Null unless both are given.
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZPDEHostInfo> hostInfoWithHostInfo(
        ComOrvaneAPZPrintDialogHost* host, const std::string& PDEPath);

    ComOrvaneAPZPrintDialogHost* hostInfo() const override { return host_; }
    PMPrinter printer() const override;
    PMPrintSession printSession() const override;
    PMPrintSettings printSettings() const override;
    PMPageFormat pageFormat() const override;
    ppd_file_s* PPDFile() const override;
    std::string PDEPath() override;

private:
    ComOrvaneAPZPDEHostInfo(ComOrvaneAPZPrintDialogHost* host, const std::string& path);
    ComOrvaneAPZPrintDialogHost* host_;  // "HostInfo"; outlives this object
};

// Host information over a printer alone.
class ComOrvaneAPZCalveraHostInfo : public ComOrvaneAPZHostInfo {
public:
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZCalveraHostInfo> hostInfoWithPrinter(PMPrinter printer);
    ~ComOrvaneAPZCalveraHostInfo() override;

    PMPrinter printer() const override { return printer_; }
    // Runs the plug-in search first; "" without a plug-in or a recorded PDE path.
    std::string PDEPath() override;

private:
    explicit ComOrvaneAPZCalveraHostInfo(PMPrinter printer) : printer_(printer) {}
    PMPrinter printer_;  // retained
};
