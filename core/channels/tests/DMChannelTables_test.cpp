/*
 * Checks the fixed values and small conversions that channels rest on, without opening a channel
 * or running a loop. Statuses and timeouts are compared row by row with tables, names and keys
 * with their exact texts, and the asynchronous ticket through its clock arithmetic and its reset.
 * The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "core/channels/ADMConnectionProvider.h"
#include "core/channels/ADMDuplexDataChannelBase.h"
#include "core/channels/DMChannelConstants.h"

TEST(DMChannelTables, TransportStatusesTranslateToChannelCodes) {
    // Four unlike statuses share code 6, among them the positive 1 and the extreme -32768.
    const struct {
        std::int32_t status;
        int code;
    } cases[] = {{0, 0},   {-14, 1}, {-12, 2}, {-25, 3}, {-52, 4}, {-53, 5},
                 {-200, 7}, {-21, 6}, {-1, 6},  {1, 6},   {-32768, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(ADMDuplexDataChannelBase::translateError(c.status), c.code) << "status " << c.status;
}

TEST(DMChannelTables, TimeoutsBecomeMicrosecondsOrNoLimit) {
    // An empty result and -1 differ: negative and NaN inputs give no value, while 1800 s and more
    // give -1. The cut is a rule, not an overflow, as 1,800,000,000 would still fit in 32 bits.
    const struct {
        double seconds;
        std::optional<std::int32_t> micros;
    } cases[] = {
        {-0.1, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {-std::numeric_limits<double>::infinity(), std::nullopt},
        {0.0, 0},
        {0.0000015, 1},  // truncated toward zero
        {1799.5, 1799500000},
        {1800.0, -1},
        {std::numeric_limits<double>::infinity(), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(DMTimeoutFromSeconds(c.seconds), c.micros) << "seconds " << c.seconds;
}

TEST(DMChannelTables, ChannelNamesAndKeysKeepTheirTexts) {
    EXPECT_EQ(kDMDataChannelDomain, "com.qz.kpw.DataChannel.ErrorDomain");
    EXPECT_EQ(kDMDataChannelState, "State");
    EXPECT_EQ(kDMDataChannelProcessedDataLength, "ProcessedDataLength");
    EXPECT_EQ(kDMConnectionDidCloseNotification, "kDMConnectionDidCloseNotification");
    EXPECT_EQ(kDMConnectionDidOpenNotification, "DMConnectionDidOpenNotification");
    EXPECT_EQ(kDMESCLChannelName, "eSCL Scan");
}

TEST(DMChannelTables, ElapsedTimeSaturatesInsteadOfWrapping) {
    ADMConnectionProviderAsyncTicket ticket;
    ticket.updateStartTime();
    // 36 minutes are 2,160,000,000 microseconds, above the 32-bit maximum of 2,147,483,647.
    ticket.start.tv_sec -= 36 * 60;  // past the 32-bit microsecond range (35.8 minutes)
    EXPECT_EQ(ticket.elapsedTime(), std::numeric_limits<std::int32_t>::max());
    // Leaves the start 2 s before its original value; the upper bound of 3 s allows for a slow
    // run.
    ticket.start.tv_sec += 36 * 60 - 2;
    EXPECT_GE(ticket.elapsedTime(), 2000000);
    EXPECT_LT(ticket.elapsedTime(), 3000000);
}

TEST(DMChannelTables, TicketResetFreesOwnedBufferAndKeepsSignal) {
    ADMConnectionProviderAsyncTicket ticket;
    ticket.data = static_cast<std::uint8_t*>(std::malloc(16));
    // Hands the buffer to the ticket, so the test does not free it.
    ticket.ownsData = true;
    ticket.size = 16;
    ticket.offset = 4;
    ticket.arg = 1;
    ticket.signal = ADMConnectionProviderAsyncTicket::Signal::None;
    ticket.reset();
    EXPECT_TRUE(ticket.isIdle());
    EXPECT_EQ(ticket.size, 0u);
    EXPECT_EQ(ticket.offset, 0u);
    EXPECT_EQ(ticket.timeout, -1);
    EXPECT_EQ(ticket.signal, ADMConnectionProviderAsyncTicket::Signal::None);
}
