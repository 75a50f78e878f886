// labels: concurrency
// Concurrent SNMP session opens each get their own session.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/foundation/ADMSNMPUtils.h"

TEST(ADMSNMPUtils, ConcurrentOpensEachGetASession) {
    constexpr int kThreads = 8;
    // snmp_sess_init also touches net-snmp's one-time set-up, so sessions are
    // described on one thread; only the opens run concurrently.
    std::vector<netsnmp_session> sessions(kThreads);
    for (auto& session : sessions) {
        snmp_sess_init(&session);
        session.peername = const_cast<char*>("udp:127.0.0.1:16161");
        session.version = SNMP_VERSION_2c;
        session.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
        session.community_len = 6;
    }
    std::vector<void*> handles(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            handles[static_cast<std::size_t>(i)] = ADMSNMPUtils::openSNMPSession(&sessions[static_cast<std::size_t>(i)]);
        });
    }
    for (auto& t : threads) t.join();
    for (void* h : handles) {
        EXPECT_NE(h, nullptr);
        if (h) snmp_sess_close(h);
    }
    EXPECT_EQ(ADMSNMPUtils::openSNMPSession(nullptr), nullptr);
}
