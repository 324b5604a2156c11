// Bus negotiation of newly made instances, on the project's VST3 test plugins and
// Debian's zam-plugins.
#include "ControllerTestSupport.h"
#include "controller/PluginBuses.h"
#include "engine/RoutingGraph.h"

#include <gtest/gtest.h>

using controller_test::makeInstance;
using controller_test::testPlugin;

namespace
{
struct BusCase
{
    const char* name;
    const char* bundle;
    int wantedInputs, wantedOutputs, wantedSidechain;
    int inputs, outputs, sidechain;   // what the plugin ends up with
    bool hasSidechainBus;
};

void PrintTo (const BusCase& c, std::ostream* os) { *os << c.name; }

class BusNegotiation : public ::testing::TestWithParam<BusCase> {};
}

TEST_P (BusNegotiation, FallsBackInTheOrderOfWidthsAndPairs)
{
    const auto& c = GetParam();
    const juce::String bundle (c.bundle);
    auto instance = makeInstance (bundle.startsWith ("Zam") ? controller_test::systemPlugin (bundle) : testPlugin (bundle));
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (setUpBuses (*instance, c.wantedInputs, c.wantedOutputs, c.wantedSidechain), c.hasSidechainBus);
    EXPECT_EQ (RoutingGraph::busChannels (*instance, true, 0), c.inputs);
    EXPECT_EQ (RoutingGraph::busChannels (*instance, false, 0), c.outputs);
    EXPECT_EQ (RoutingGraph::busChannels (*instance, true, 1), c.sidechain);
}

INSTANTIATE_TEST_SUITE_P (
    TestPlugins, BusNegotiation,
    ::testing::Values (
        BusCase { "MonoGainAsWanted", "TenvoraTestGain", 1, 1, 0, 1, 1, 0, false },
        BusCase { "StereoGainAsWanted", "TenvoraTestGain", 2, 2, 0, 2, 2, 0, false },
        // The gain wants equal widths: (1, 2) is refused, (I, I) is the next pair.
        BusCase { "MonoInStereoOutFallsBackToInputWidth", "TenvoraTestGain", 1, 2, 0, 1, 1, 0, false },
        BusCase { "StereoInMonoOutFallsBackToInputWidth", "TenvoraTestGain", 2, 1, 0, 2, 2, 0, false },
        BusCase { "SidechainWantedFromAPluginWithoutOne", "TenvoraTestGain", 2, 2, 2, 2, 2, 0, false },
        BusCase { "StereoSidechain", "TenvoraTestSidechain", 1, 1, 2, 1, 1, 2, true },
        BusCase { "MonoSidechain", "TenvoraTestSidechain", 2, 2, 1, 2, 2, 1, true },
        BusCase { "NoSidechainSwitchesTheBusOff", "TenvoraTestSidechain", 2, 2, 0, 2, 2, 0, true },
        // A mono-only sidechain: every width-2 pair fails before width 1 is tried.
        BusCase { "StereoSidechainWantedFromAMonoSidechain", "ZamCompX2", 2, 2, 2, 2, 2, 1, true },
        // A mono plugin: the stereo pairs are refused, (1, 1) is taken.
        BusCase { "StereoWantedFromAMonoPlugin", "ZamComp", 2, 2, 0, 1, 1, 0, true }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
