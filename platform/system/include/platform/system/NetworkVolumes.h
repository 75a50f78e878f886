// platform::system::NetworkVolumes: a printer's SMB share, mounted through GVfs and found in the mount table.
#pragma once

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
};

}  // namespace platform::system
