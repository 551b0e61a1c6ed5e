/*
 * Checks that tracing through a logger never initialized returns 1013.
 */
#include <gtest/gtest.h>

#include "AgentUiLogger.h"

TEST(LoggerSmoke, TraceBeforeInitializeReturns1013) {
    CAgentUiLogger logger;
    EXPECT_EQ(1013, logger.Trace(L"abc", TraceInformation, L"text %d", 1));
}
