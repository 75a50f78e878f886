// platform::system::NetworkVolumes: a printer's SMB share, mounted through GVfs and found in the mount table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace platform::system {

// Contract:
// - A share is named by host and share name, compared exactly (host and share without
//   regard to case, as SMB does), never as a substring of a mount's source.
// - mount runs `gio mount smb://<host>/<share>` with the user name and password written to
//   its standard input, so they appear in no command line, URL or log; our copies are
//   wiped. unmount runs `gio mount -u`. Both block until gio ends; any thread.
class NetworkVolumes {
public:
    static constexpr std::string_view kGio = "/usr/bin/gio";

    NetworkVolumes() = delete;

    // Where the share is mounted: a cifs/smb3 mount whose source is //host/share in
    // mountinfo, else the GVfs mount $XDG_RUNTIME_DIR/gvfs/smb-share:server=host,share=share;
    // "" when neither exists.
    static std::string mountPoint(std::string_view host, std::string_view share,
                                  const std::string& mountinfo = "/proc/self/mountinfo");

    static bool mount(std::string_view host, std::string_view share, std::string_view user,
                      std::string_view password, Error* error = nullptr, const std::string& gio = std::string(kGio));
    static bool unmount(std::string_view host, std::string_view share, Error* error = nullptr,
                        const std::string& gio = std::string(kGio));

    // The same with a port other than SMB's own (0 keeps the default). An empty user mounts
    // anonymously (gio mount -a), as the printer's guest share expects.
    static bool mount(std::string_view host, std::string_view share, std::uint16_t port, std::string_view user,
                      std::string_view password, Error* error = nullptr, const std::string& gio = std::string(kGio));
    static bool unmount(std::string_view host, std::string_view share, std::uint16_t port, Error* error = nullptr,
                        const std::string& gio = std::string(kGio));

    // smb://host[:port]/share; "" when host or share is not plain.
    static std::string shareURL(std::string_view host, std::string_view share, std::uint16_t port = 0);
    // GVfs's mount root, $XDG_RUNTIME_DIR/gvfs, and the name it gives the share's mount there
    // ("smb-share:port=P,server=H,share=S", keys sorted as GVfs writes them).
    static std::string gvfsRoot();
    static std::string gvfsMountName(std::string_view host, std::string_view share, std::uint16_t port = 0);
    // Where the share is mounted: a kernel mount or GVfs's local folder as mountPoint says,
    // else, when GVfs holds the mount without a local folder (no gvfsd-fuse), its path under
    // gvfsRoot() as GVfs would show it (asked with `gio info`, which mounts nothing). "" when
    // the share is not mounted. Blocks for gio; any thread.
    static std::string mountedVolume(std::string_view host, std::string_view share, std::uint16_t port = 0,
                                     const std::string& mountinfo = "/proc/self/mountinfo",
                                     const std::string& gio = std::string(kGio));
};

}  // namespace platform::system
