// The default IO provider: the matching dictionary and the process-wide switch to the
// transport proxy.
#include "core/services/ADMIOProvider.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/foundation/ADMPlugInManager.h"
#include "platform/foundation/ClassRegistry.h"

using platform::Dictionary;

namespace {
// An empty class is enough here: the tests look only at the registered class and its name and do
// not use a channel.
class ADMDataChannelProxy : public platform::Object {};
}  // namespace
PLATFORM_REGISTER_CLASS(ADMDataChannelProxy, "", "ADMDuplexDataChannel");

namespace {

// The exit status of body run in a forked child (which may rename itself), or -1.
int runInChild(int (*body)()) {
    // The child leaves through _exit, which skips the exit handlers and stream flushing it
    // inherited from the test process.
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    // A failed fork, a failed wait and a death by signal all give -1, which no exit status (0 to
    // 255) can equal.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class IOProviderTest : public ::testing::Test {
protected:
    // mkdtemp fills in the X characters of the local array and returns a pointer to it, so the
    // path is copied into a string that outlives this call.
    void SetUp() override {
        char folder[] = "/tmp/services-ioprovider-XXXXXX";
        empty = mkdtemp(folder);
        ADMPlugInManager::setBuiltInPlugInsPath(empty);  // no plug-ins at all
    }
    // The environment belongs to the whole process, so a value left behind would reach the next
    // test.
    void TearDown() override {
        unsetenv("KPW_USE_TRANSPORT_PROXY");
        std::filesystem::remove_all(empty);
    }
    std::string empty;
};

// The provider is built on the shared spec, not on a copy: entries set later under the spec's lock
// show up in the next call.
TEST_F(IOProviderTest, MatchingFollowsTheLiveSpec) {
    auto spec = std::make_shared<DMServiceSpec>();
    ADMDefaultIOProvider provider(spec);
    EXPECT_TRUE(provider.matchingDictionary().empty());
    {
        std::lock_guard guard(spec->lock);
        spec->dictionary.set("connectionType", "USB");
    }
    EXPECT_EQ(provider.matchingDictionary(), (Dictionary{{"DMServiceConnectionType", "USB"}}));
    {
        std::lock_guard guard(spec->lock);
        spec->dictionary.set("params", Dictionary{{"URIScheme", "ippusb"}});
    }
    // The ippusb scheme outweighs the connection type for matching, while the spec itself still
    // says USB, as the next check shows.
    EXPECT_EQ(provider.matchingDictionary(), (Dictionary{{"DMServiceConnectionType", "Rendezvous"}}));
    EXPECT_EQ(provider.serviceSpec()["connectionType"].stringOr(), "USB");
}

TEST_F(IOProviderTest, TransportProxyVariableMustBeExactlyYES) {
    struct Case {
        const char* value;  // nullptr: unset
        bool proxied;
    } cases[] = {{nullptr, false}, {"yes", false}, {"YES ", false}, {"", false}, {"YES", true}};
    // One provider serves all the cases, so a change of the variable must take effect on a
    // provider that already exists.
    ADMDefaultIOProvider provider(Dictionary{{"connectionType", "IP"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("KPW_USE_TRANSPORT_PROXY", c.value, 1);
        else unsetenv("KPW_USE_TRANSPORT_PROXY");
        EXPECT_EQ(ADMDefaultIOProvider::shouldPassToTransportProxy(), c.proxied);
        auto channel = provider.implementorClassForProtocolWithName("ADMDuplexDataChannel");
        EXPECT_EQ(channel && channel->name == "ADMDataChannelProxy", c.proxied);
        EXPECT_FALSE(provider.implementorClassForProtocolWithName("IDMDevice"));  // never the proxy
    }
}

// The variable is set before the fork, so both children inherit it and differ only in their
// process name.
TEST_F(IOProviderTest, TransportProxyServiceNeverProxiesItself) {
    setenv("KPW_USE_TRANSPORT_PROXY", "YES", 1);
    const int rc = runInChild([] {
        prctl(PR_SET_NAME, "Relaybox", 0, 0, 0);
        ADMDefaultIOProvider provider(Dictionary{{"connectionType", "IP"}});
        // The exit status names the failed step: 1 for the switch, 2 for the class lookup, 0 when
        // neither proxies.
        if (ADMDefaultIOProvider::shouldPassToTransportProxy()) return 1;
        return provider.implementorClassForProtocolWithName("ADMDuplexDataChannel") ? 2 : 0;
    });
    EXPECT_EQ(rc, 0);
    // A longer name that merely begins with "Relaybox" must still be proxied. Here 0 means that
    // the switch is on.
    const int other = runInChild([] {
        prctl(PR_SET_NAME, "Relaybox2", 0, 0, 0);
        return ADMDefaultIOProvider::shouldPassToTransportProxy() ? 0 : 1;
    });
    EXPECT_EQ(other, 0);
}

}  // namespace
