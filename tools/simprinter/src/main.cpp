// simprinter: one simulated QX90 on a given address, driven by a scenario and by simprinterctl.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ControlServer.h"
#include "DeviceState.h"
#include "DnsSd.h"
#include "HttpServer.h"
#include "JobReader.h"
#include "PrintPort.h"
#include "Scenario.h"
#include "SnmpAgent.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/PropertyList.h"

using namespace simprinter;

namespace {

// The return value lets main end with `return usage();`. Status 2 stands for a bad command line;
// failures found after the arguments are accepted end with 1.
int usage() {
    std::fprintf(stderr,
                 "usage: simprinter --scenario FILE --state DIR [--address A] [--ports IP,HTTP,SNMP | --ports auto]\n"
                 "  One device per process on one numeric address (default 127.0.0.1; no wildcard).\n"
                 "  Without --ports it listens on 9100, 80 and 161, which need root or `unshare -rn`;\n"
                 "  --ports picks others (0 or auto: any free port) and names them in the URIs.\n");
    return 2;
}

// Fills ports in the order print, HTTP, SNMP. The text is either "auto", which gives three zeros,
// or exactly three numbers from 0 to 65535. Entries before a bad field are already overwritten
// when this returns false, so the caller must not go on with the array.
bool parsePorts(const std::string& text, std::uint16_t ports[3]) {
    if (text == "auto") {
        ports[0] = ports[1] = ports[2] = 0;
        return true;
    }
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const auto comma = text.find(',', start);
        // The first two fields need a comma after them and the third must have none: "1,2" fails
        // at i == 1 and "1,2,3,4" at i == 2.
        if ((i < 2) == (comma == std::string::npos)) return false;
        long long n = -1;
        // For the last field comma is npos, and substr cuts the resulting huge count at the end of
        // the text. The range is checked before the cast below, where 65536 would turn into 0 and
        // so mean a free port.
        if (!platform::parseInt64(text.substr(start, comma - start), n) || n < 0 || n > 65535) return false;
        ports[i] = static_cast<std::uint16_t>(n);
        start = comma + 1;
    }
    return true;
}

// The state folder is ours alone: made 0700, refused when another user owns it.
bool prepareFolder(const std::string& path) {
    // An existing folder is fine, so a state folder can be used again by a later run. mkdir makes
    // one level only; the parent must exist.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link in the folder's place fails S_ISDIR instead
    // of leading somewhere else.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    // A folder open to group or others is narrowed: for 0755 the mask leaves 055, so it becomes
    // 0700. One that already shuts them out keeps its mode.
    return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

// Keeps ASCII letters, digits and the four marks below, and writes other bytes as % and two hex
// digits. An & or = in a model name therefore cannot split the device URI's parameters, and "::1"
// becomes "%3A%3A1".
std::string percentEncode(std::string_view text) {
    std::string out;
    // The bytes are taken as unsigned because isalnum is undefined for negative values other than
    // EOF, and a negative char would also print as more than two hex digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else out += platform::formatC("%%%02X", c);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenarioPath, stateDir, address = "127.0.0.1";
    std::uint16_t ports[3] = {9100, 80, 161};
    bool customPorts = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value, so a last argument standing alone is an error. This check
        // also keeps the argv[++i] reads below within argc.
        if (i + 1 >= argc) return usage();
        if (arg == "--scenario") scenarioPath = argv[++i];
        else if (arg == "--state") stateDir = argv[++i];
        else if (arg == "--address") address = argv[++i];
        else if (arg == "--ports") {
            if (!parsePorts(argv[++i], ports)) return usage();
            customPorts = true;
        } else return usage();
    }
    if (scenarioPath.empty() || stateDir.empty()) return usage();
    in6_addr a6{};
    in_addr a4{};
    const bool v4 = inet_pton(AF_INET, address.c_str(), &a4) == 1;
    const bool v6 = !v4 && inet_pton(AF_INET6, address.c_str(), &a6) == 1;
    if ((!v4 && !v6) || (v4 && a4.s_addr == INADDR_ANY) || (v6 && IN6_IS_ADDR_UNSPECIFIED(&a6))) {
        std::fprintf(stderr, "simprinter: --address must be one numeric address, not a wildcard\n");
        return 2;
    }

    // The SNMP agent loads no MIB files; set before any thread exists.
    ::setenv("MIBS", "", 1);

    platform::Error error;
    auto scenario = readScenarioFile(scenarioPath, &error);
    if (!scenario) {
        std::fprintf(stderr, "simprinter: %s\n", error.localizedDescription().c_str());
        return 1;
    }
    const std::string captures = stateDir + "/captures", snmpDir = stateDir + "/snmp";
    // The order matters: the two inner folders can be made only once stateDir exists.
    if (!prepareFolder(stateDir) || !prepareFolder(captures) || !prepareFolder(snmpDir)) {
        std::fprintf(stderr, "simprinter: cannot use %s as the state folder (it must be ours)\n", stateDir.c_str());
        return 1;
    }

    // Signals are taken by sigtimedwait below; every thread started later inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This has to come before the servers start. A thread with the signals unblocked could take
    // SIGTERM with its default action, ending the process without the orderly stop at the end of
    // main.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Copied before the scenario is moved into state on the next line; the service record, the
    // URIs and the endpoints file are built from this copy.
    const platform::Dictionary identity = scenario->identity;
    // Declared before the servers built on it, so it is destroyed after them.
    DeviceState state(std::move(*scenario), stateDir + "/actions.log");
    PrintPort print(state, captures);
    HttpRouter router(state);
    HttpServer http(router, stateDir + "/http.log");
    SnmpAgent snmp(state, snmpDir);
    // A quit over the socket only sends SIGTERM to this process, so it leaves through the same
    // wait and the same stop sequence as a signal from outside.
    ControlServer control(state, stateDir + "/control.sock", [] { ::kill(::getpid(), SIGTERM); });
    // Each whole job is read as the device reads it; the log says what it found.
    print.setJobObserver([&state](unsigned number, const std::string& path, std::uint64_t bytes, bool cut) {
        if (!cut) state.logAction("print", "job " + std::to_string(number) + ": " + describeCapturedJob(path, bytes));
    });
    // The chain stops at the first server that fails, so error holds that server's message. The
    // control socket comes last: commands are taken only once the three device ports are up.
    if (!print.start(address, ports[0], &error) || !http.start(address, ports[1], &error) ||
        !snmp.start(address, ports[2], &error) || !control.start(&error)) {
        std::fprintf(stderr, "simprinter: %s\n", error.localizedDescription().c_str());
        state.shutdown();
        return 1;
    }
    // Built after the servers have started, because with port 0 the number to advertise is known
    // only then. Without a Name in the identity, the service is called "Orvane " and the model
    // name.
    DnsSd dnssd(lookup(identity, "Name").stringOr("Orvane " + lookup(identity, "ModelName").stringOr()), address, print.port(),
                lookup(identity, "ModelName").stringOr(), lookup(identity, "SerialNumber").stringOr());
    std::string dnssdMessage;
    // An offline device is gone from the network: its service record too.
    dnssd.setAdvertised(!state.offline());
    state.addSwitchObserver([&dnssd, &state] { dnssd.setAdvertised(!state.offline()); });
    // A failure here is not fatal: the message is printed either way, and the DNSSD entry of the
    // endpoints file tells whether the device is advertised.
    const bool advertised = dnssd.start(dnssdMessage);
    std::fprintf(stderr, "simprinter: %s\n", dnssdMessage.c_str());

    // An IPv6 address needs brackets in a URI so that its colons are not read as the port
    // separator, as in "[::1]:9100". The device URI carries the bare address as a parameter
    // instead, percent-encoded.
    const std::string host = v6 ? "[" + address + "]" : address;
    std::string deviceUri = "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=" + percentEncode(address) +
                            "&modelName=" + percentEncode(lookup(identity, "ModelName").stringOr()) +
                            "&SerialNumber=" + percentEncode(lookup(identity, "SerialNumber").stringOr());
    // The numbers come from the servers and not from the ports array, which may still hold 0 for a
    // free port.
    if (customPorts)
        deviceUri += platform::formatC("&IPPort=%u&HTTPPort=%u&SNMPPort=%u", print.port(), http.port(), snmp.port());
    const platform::Dictionary endpoints{
        {"Address", address},
        {"ModelName", lookup(identity, "ModelName")},
        {"SerialNumber", lookup(identity, "SerialNumber")},
        {"PrintURI", platform::formatC("socket://%s:%u", host.c_str(), print.port())},
        {"HTTPURI", platform::formatC("http://%s:%u/", host.c_str(), http.port())},
        {"DiscoveryURI", platform::formatC("http://%s:%u/xdm/discovery", host.c_str(), http.port())},
        {"SNMPURI", platform::formatC("snmp://%s:%u", host.c_str(), snmp.port())},
        {"DeviceURI", deviceUri},
        {"IPPort", static_cast<long long>(print.port())},
        {"HTTPPort", static_cast<long long>(http.port())},
        {"SNMPPort", static_cast<long long>(snmp.port())},
        {"ControlSocket", stateDir + "/control.sock"},
        {"ActionLog", stateDir + "/actions.log"},
        {"HTTPLog", stateDir + "/http.log"},
        {"Captures", captures},
        {"DNSSD", advertised},
    };
    // Written only after the servers are listening, and the ready line follows it, so whoever
    // waits for that line finds a complete file and open ports.
    if (!platform::PropertyList::writeFile(stateDir + "/endpoints.plist", endpoints, platform::PropertyList::Format::XML,
                                           &error, 0600)) {
        std::fprintf(stderr, "simprinter: %s\n", error.localizedDescription().c_str());
        state.shutdown();
        return 1;
    }
    std::printf("simprinter: ready %s\n", (stateDir + "/endpoints.plist").c_str());
    // stdout is fully buffered when it is a pipe; without the flush a waiting parent would not see
    // the ready line.
    std::fflush(stdout);

    // Timed steps run here; the loop otherwise waits for a signal (or `quit`, which sends one).
    const auto started = std::chrono::steady_clock::now();
    std::size_t next = 0;
    // Times are seconds after started. Only steps[next] is looked at, so a step listed behind a
    // later one runs late, together with it.
    const auto& steps = state.steps();
    for (;;) {
        timespec timeout{3600, 0};
        if (next < steps.size()) {
            const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(steps[next].at));
            // An overdue step gives zero and not a negative time, which sigtimedwait would refuse.
            // With 2.5 s left the timeout becomes 2 s and 500000000 ns.
            const auto left = std::max(std::chrono::steady_clock::duration::zero(), due - std::chrono::steady_clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        // A timeout returns -1, which matches neither signal and falls through to the steps that
        // are due. With no steps left, the hour simply starts again.
        const int signal = ::sigtimedwait(&signals, nullptr, &timeout);
        if (signal == SIGINT || signal == SIGTERM) break;
        while (next < steps.size() &&
               std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(steps[next].at)) {
            platform::Error stepError;
            const auto command = parseCommand(steps[next].command, &stepError);
            // The signals are blocked, so the SIGTERM sent here stays pending until the next
            // sigtimedwait takes it. Moving next to the end drops the remaining steps.
            if (command && command->verb == Command::Verb::Quit) {
                state.logAction("step", "quit");
                next = steps.size();
                ::kill(::getpid(), SIGTERM);
                break;
            }
            // A failed step is logged and passed over; the device runs on. If parsing failed,
            // apply is not called and stepError still holds the parser's message.
            if (!command || !state.apply(*command, "step", nullptr, &stepError))
                state.logAction("step", "failed: " + stepError.localizedDescription());
            ++next;
        }
    }
    // Long polls and stalled requests wait inside state. Their waits are ended first, before the
    // servers that may be carrying them are stopped.
    state.shutdown();
    control.stop();  // no switch changes (and their DNS-SD observer) after this
    dnssd.stop();
    http.stop();
    snmp.stop();
    print.stop();
    return 0;
}
