/*
 * Checks planRoutes and routeChannelFits against tables of cases. The helpers build both sides of
 * a plan case: request and below make what the planner is asked, and toDevice, feeder and
 * fedFromAbove make the routes it should answer with. One parameterised test compares the whole
 * route list in order, so a dropped strip must leave no gap.
 */
#include "engine/RoutePlanner.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

// Readable failures: one route per line.
void PrintTo (const RoutePlan::Route& r, std::ostream* out)
{
    *out << "{strip " << r.stripId << " in " << r.inputChannel << (r.inputStereo ? "S" : "M") << " out "
         << r.outputChannel << (r.outputStereo ? "S" : "M") << (r.fromAbove ? " fromAbove" : "")
         << (r.toDeviceOutput ? " toDevice" : "") << (r.feedsNext ? " feedsNext" : "")
         << (r.sourceStereo ? " sourceS" : " sourceM") << (r.outputEnabled ? " outEnabled" : "") << "}";
}

namespace
{
constexpr std::nullopt_t none = std::nullopt;

// Optional channels let a case tell a strip with no channel chosen from one whose channel the
// device lacks, such as 8 where the channels are 0 to 7.
RouteRequest request (int strip, std::optional<int> in, bool inStereo, std::optional<int> out, bool outStereo,
                      bool fromAbove = false)
{
    return RouteRequest { strip, in, inStereo, out, outStereo, fromAbove };
}

// The input stays unset because the signal comes from the strip before it in the list.
RouteRequest below (int strip, std::optional<int> out, bool outStereo)
{
    return request (strip, none, false, out, outStereo, true);
}

// A strip from device inputs to device outputs.
RoutePlan::Route toDevice (int strip, int in, bool inStereo, int out, bool outStereo)
{
    return { strip, in, inStereo, out, outStereo, false, true, false, inStereo, true };
}

// A strip that only feeds the strip below; its own output may or may not have fitted.
RoutePlan::Route feeder (int strip, int in, bool inStereo, int out, bool outStereo, bool outputEnabled)
{
    // Feeding the next strip rules out the device output even when the strip's own output fits;
    // outputEnabled keeps that fact. With no output requested it is false and the cases expect
    // channel 0.
    return { strip, in, inStereo, out, outStereo, false, false, true, inStereo, outputEnabled };
}

// The strip below a feeder, hearing the width the feeder hands down.
RoutePlan::Route fedFromAbove (int strip, bool inStereo, int out, bool outStereo)
{
    // Input channel 0 is a filler, since no device input is read. The source width stays mono even
    // below a stereo feeder, where inStereo is true.
    return { strip, 0, inStereo, out, outStereo, true, true, false, false, true };
}

struct PlanCase
{
    std::string name;
    std::vector<RouteRequest> requests;
    int inputs;
    int outputs;
    std::vector<RoutePlan::Route> expected;
};

class RoutePlanner : public ::testing::TestWithParam<PlanCase>
{
};

TEST_P (RoutePlanner, PlansTheRoutesTheDeviceCanCarry)
{
    const auto& c = GetParam();
    const auto plan = planRoutes (c.requests, c.inputs, c.outputs);
    EXPECT_EQ (plan.deviceInputs, c.inputs);
    EXPECT_EQ (plan.deviceOutputs, c.outputs);
    EXPECT_EQ (plan.routes, c.expected);
}

// Strip s asks for input s and output s. With 2 inputs and 3 outputs, strips 0 and 1 fit; strip 2
// has an output but no input and is dropped.
std::vector<RouteRequest> everyStripOnItsOwnChannel()
{
    std::vector<RouteRequest> requests;
    for (int s = 0; s < 24; ++s)
        requests.push_back (request (s, s, false, s, false));
    return requests;
}

// In ChainsAreTwoStripsDeep strip 2 would hang below strip 1, which is itself fed, so it is
// dropped while strip 3 still runs. When the lower strip cannot run, the upper falls back to its
// own output if it has one; when the upper has no input, both go. Stereo needs the channel after
// the named one too: of 8 outputs, 7 fails and 6 fits.
INSTANTIATE_TEST_SUITE_P (
    Cases, RoutePlanner,
    ::testing::Values (
        PlanCase { "StereoInputOneDoesNotFitTwoInputsStereoInputZeroDoes",
                   { request (0, 1, true, 0, true), request (1, 0, true, 0, true) }, 2, 2,
                   { toDevice (1, 0, true, 0, true) } },
        PlanCase { "ChainsAreTwoStripsDeep",
                   { request (0, 0, false, 0, false), below (1, 1, false), below (2, 2, false), request (3, 1, false, 3, false) }, 8, 8,
                   { feeder (0, 0, false, 0, false, true), fedFromAbove (1, false, 1, false), toDevice (3, 1, false, 3, false) } },
        PlanCase { "UpperStripWithoutOutputOnlyFeedsTheLower",
                   { request (0, 0, false, none, false), below (1, 1, false) }, 8, 8,
                   { feeder (0, 0, false, 0, false, false), fedFromAbove (1, false, 1, false) } },
        PlanCase { "UpperStripWithoutOutputAndLowerOutputMissingNeitherRuns",
                   { request (0, 0, false, none, false), below (1, 8, false) }, 8, 8, {} },
        PlanCase { "LowerStripWithoutRouteSendsTheUpperToItsOwnOutput",
                   { request (0, 0, false, 0, true), below (1, 8, false) }, 8, 8,
                   { toDevice (0, 0, false, 0, true) } },
        PlanCase { "UpperInputMissingDropsTheLowerToo",
                   { request (0, 8, false, 0, false), below (1, 1, false) }, 8, 8, {} },
        PlanCase { "StereoUpperHandsStereoDownWithoutOutputOfItsOwn",
                   { request (0, 2, true, none, false), below (1, 4, false) }, 8, 8,
                   { feeder (0, 2, true, 0, true, false), fedFromAbove (1, true, 4, false) } },
        PlanCase { "FedFromAboveAtTheTopNeverRuns", { below (0, 0, false) }, 8, 8, {} },
        PlanCase { "RequestWithoutInputNeverRuns", { request (0, none, false, 0, false) }, 8, 8, {} },
        PlanCase { "NegativeChannelsNeverFit",
                   { request (0, -1, false, 0, false), request (1, 0, false, -1, false) }, 8, 8, {} },
        PlanCase { "StereoOutputNeedsBothChannels",
                   { request (0, 0, false, 7, true), request (1, 1, false, 6, true) }, 8, 8,
                   { toDevice (1, 1, false, 6, true) } },
        PlanCase { "MonoInputToStereoOutput", { request (0, 3, false, 0, true) }, 4, 2,
                   { toDevice (0, 3, false, 0, true) } },
        PlanCase { "EmptyRequestListGivesNoRoutes", {}, 8, 8, {} },
        PlanCase { "DeviceWithoutInputsGivesNoRoutes", { request (0, 0, false, 0, false) }, 0, 8, {} },
        PlanCase { "OnlyTheStripsWhoseChannelsExist", everyStripOnItsOwnChannel(), 2, 3,
                   { toDevice (0, 0, false, 0, false), toDevice (1, 1, false, 1, false) } }),
    [] (const auto& testCase) { return testCase.param.name; });

struct FitCase
{
    const char* name;
    std::optional<int> channel;
    bool stereo;
    int count;
    bool fits;
};

class RouteChannelFits : public ::testing::TestWithParam<FitCase>
{
};

TEST_P (RouteChannelFits, OnlyWhenEveryChannelExists)
{
    const auto& c = GetParam();
    EXPECT_EQ (routeChannelFits (c.channel, c.stereo, c.count), c.fits);
}

// Channel 1 of 2 fits in mono but not in stereo, which also needs channel 2. At INT_MAX, adding 1
// for the second channel would overflow a signed int, so the answer must not depend on that sum.
INSTANTIATE_TEST_SUITE_P (
    Cases, RouteChannelFits,
    ::testing::Values (FitCase { "Unset", none, false, 8, false },
                       FitCase { "Negative", -1, false, 8, false },
                       FitCase { "MonoLastChannel", 1, false, 2, true },
                       FitCase { "StereoPastTheEnd", 1, true, 2, false },
                       FitCase { "StereoFirstPair", 0, true, 2, true },
                       FitCase { "NoChannels", 0, false, 0, false },
                       FitCase { "NearTheTopOfInt", INT_MAX, true, INT_MAX, false }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
}
