// The ThreadSanitizer suppressions CI uses hide the races inside Qt and
// the system libraries, never one of ours: the race programs (qt_race.cpp)
// run under the suppression file and their race must be reported, naming
// our function on both sides.
#include "childprocess.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct RaceCase {
    const char* name;
    const char* kind;
};

void PrintTo(const RaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class QtRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(QtRaceTest, IsReportedUnderTheSuppressions)
{
    std::string report;
    int rc = testsupport::RunTool({"env", std::string("TSAN_OPTIONS=suppressions=") + TSAN_SUPPRESSIONS +
                                              ":halt_on_error=1:exitcode=66:print_suppressions=0",
                                   QT_RACE, GetParam().kind},
                                  nullptr, 60000, &report);
    EXPECT_EQ(rc, 66) << "the race went unreported; the program said:\n" << report;
    EXPECT_NE(report.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << report;
    EXPECT_NE(report.find("WriteFromThread"), std::string::npos) << report;
    EXPECT_NE(report.find("WriteFromTimerSlot"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Qt, QtRaceTest,
                         ::testing::Values(RaceCase{"StdThreadAgainstTimerSlot", "std-thread"},
                                           RaceCase{"QThreadAgainstTimerSlot", "qthread"}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

} // namespace
