/*
 * Tests a PI current controller. modelParameterSetup writes reference and output limits into Rtb.
 * modelOutputs limits the reference, forms the error against the measurement and produces the
 * limited PI output and the integrator input. modelUpdate then advances the integrator state in
 * Rtdw. Both calls compute only on a major step where task 2 is due and change nothing otherwise.
 * Lifecycle tests check that initialize zeroes Rtb and Rtdw, stores the host block and task ids,
 * sends one start event and publishes a state map, and that terminate sends one event and leaves
 * every byte alone.
 */
#include "host/testing/plugin_events.h"
#include "controllers/Qel_Lib_wexa_current_controller_sub.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "tests/controllers/controller_checks.h"
#include "tests/support/model_fixture.h"

using namespace Qel_Lib_wexa_current_controller_sub;

namespace {

// Used to check that the limit and saturation comparisons let NaN pass through instead of clamping
// it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rates 1e-5 s, 1e-4 s and constant run on the top model's tasks 1, 2 and an always-due id 3.
class CurrentController : public ::testing::Test {
protected:
    // Initialize zeroes Rtb and Rtdw, so calling SetUp again inside a case loop starts each case
    // from a clean record. The host step then marks tasks 1 and 2 due, which makes the first
    // outputs and update a computing step.
    void SetUp() override {
        modelInitialize(host.block(), 1, 2, 3, &work.instance, &work.rtb, &work.rtdw, nullptr, 0, nullptr, nullptr,
                        0, -1);
        host.majorStep({1, 2});
    }

    // Gain and integral time are passed on every call rather than stored by parameter setup.
    void outputs(double reference, double measured, double gain, double integralTime) {
        modelOutputs(&work.instance, reference, measured, &output, &work.rtb, &work.rtdw, gain, integralTime);
    }
    void update() { modelUpdate(&work.instance, &work.rtb, &work.rtdw); }

    qeltest::ModelFixture host{kModelName};
    WorkRecord work;
    // Starts at -7 so that a call which writes no output leaves a value no case expects.
    double output = -7.0;
};

TEST_F(CurrentController, ParameterSetupDerivesTheLimits) {
    // The reference limit is ±3 × the first base (±6 for 2), and the output limit is 0.95 × the
    // second base.
    modelParameterSetup(&work.rtb, 2.0, 10.0);
    EXPECT_EQ(work.rtb.referenceUpperLimit, 6.0);
    EXPECT_EQ(work.rtb.referenceLowerLimit, -6.0);
    EXPECT_EQ(work.rtb.outputLimit, 9.5);   // 0.95 × 10 rounds to 9.5
}

TEST_F(CurrentController, OneComputingStep) {
    struct Case {
        const char* name;
        double referenceLimitBase, outputLimitBase;   // limits ±3 × base and 0.95 × base
        // Placed into Rtdw before outputs and expected unchanged afterwards, because only update
        // integrates.
        double integratorState;
        double reference, measured, gain, integralTime;
        // Zero when the output saturates and the error would drive it further; otherwise the error
        // after reference limiting.
        double expectedOutput, expectedIntegratorInput;
    };
    // With bases 2 and 10: reference limited to ±6, output to ±9.5.
    const Case cases[] = {
        // e = 1.5 - 0.5 = 1; u = (0.25 / 0.5 + 1) × 2 = 3
        {"PI law", 2, 10, 0.25, 1.5, 0.5, 2, 0.5, 3.0, 1.0},
        {"reference above the upper limit is limited", 2, 10, 0, 7, 0, 1, 1, 6.0, 6.0},
        {"reference equal to the upper limit passes", 2, 10, 0, 6, 1, 1, 1, 5.0, 5.0},
        {"reference below the lower limit is limited", 2, 10, 0, -7, 0, 1, 1, -6.0, -6.0},
        {"reference equal to the lower limit passes", 2, 10, 0, -6, -1, 1, 1, -5.0, -5.0},
        // u = 10 > 9.5 and e = 5 > 0: saturated, not integrated
        {"saturated high, error driving further", 2, 10, 0, 5, 0, 2, 1, 9.5, 0.0},
        // u = (12 / 1 - 1) × 1 = 11 > 9.5 but e = -1 leads out of saturation
        {"saturated high, error leading back", 2, 10, 12, 0, 1, 1, 1, 9.5, -1.0},
        {"saturated low, error driving further", 2, 10, 0, -5, 0, 2, 1, -9.5, 0.0},
        {"saturated low, error leading back", 2, 10, -12, 0, -1, 1, 1, -9.5, 1.0},
        // u = 4.75 × 2 = 9.5 exactly: not saturated, integrated
        {"output equal to the upper limit", 2, 10, 0, 4.75, 0, 2, 1, 9.5, 4.75},
        {"output equal to the lower limit", 2, 10, 0, -4.75, 0, 2, 1, -9.5, -4.75},
        {"NaN reference passes unlimited and unsaturated", 2, 10, 0, kNaN, 0, 1, 1, kNaN, kNaN},
        {"NaN measurement", 2, 10, 0, 1, kNaN, 1, 1, kNaN, kNaN},
        // 0 / 0 is NaN in the sum only: nothing compares true, the error is integrated
        {"zero integral time with zero state", 2, 10, 0, 1, 0, 1, 0, kNaN, 1.0},
        // 0.5 / 0 = inf > 9.5: saturated high with e = 1 > 0
        {"zero integral time with a state", 2, 10, 0.5, 1, 0, 1, 0, 9.5, 0.0},
        // outputLimit -9.5: |3| > -9.5, y = Sign(3) × -9.5 and 3 > y counts as saturated high
        {"negative output limit base", 2, -10, 0, 3, 0, 1, 1, -9.5, 0.0},
    };
    // Each case re-runs SetUp so that the state and the flags of the previous case cannot leak
    // into the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Parameter setup must follow SetUp, because initialize zeroes Rtb and with it the limits.
        modelParameterSetup(&work.rtb, c.referenceLimitBase, c.outputLimitBase);
        work.rtdw.integratorState = c.integratorState;

        outputs(c.reference, c.measured, c.gain, c.integralTime);

        EXPECT_PRED_FORMAT2(qeltest::SameDouble, output, c.expectedOutput);
        EXPECT_PRED_FORMAT2(qeltest::SameDouble, work.rtb.integratorInput, c.expectedIntegratorInput);
        // The measurement is copied into Rtb unchanged, even when it is NaN.
        EXPECT_PRED_FORMAT2(qeltest::SameDouble, work.rtb.measuredCopy, c.measured);
        EXPECT_PRED_FORMAT2(qeltest::SameDouble, work.rtdw.integratorState, c.integratorState);
    }
}

TEST_F(CurrentController, IntegratesAtEachComputingStepOnly) {
    // Bases of 1e6 put the limits at ±3e6 and 9.5e5, so no value in this test is clamped.
    modelParameterSetup(&work.rtb, 1e6, 1e6);

    // Gain 1, integral time 1, constant error 1.
    outputs(1.0, 0.0, 1.0, 1.0);
    EXPECT_EQ(output, 1.0);
    // The integrator adds input × 1e-4 s: 0 + 1 × 1e-4.
    update();
    EXPECT_EQ(work.rtdw.integratorState, 1e-4);

    // A 1e-5 s step between two 1e-4 s steps.
    host.majorStep({1});
    // Task 2 is not due, so neither call computes: the output keeps 1.0 and the state keeps 1e-4.
    outputs(1.0, 0.0, 1.0, 1.0);
    update();
    EXPECT_EQ(output, 1.0);
    EXPECT_EQ(work.rtdw.integratorState, 1e-4);

    // Both tasks are due again, so the output now includes the state: (1e-4 / 1 + 1) × 1.
    host.majorStep({1, 2});
    outputs(1.0, 0.0, 1.0, 1.0);
    EXPECT_EQ(output, 1.0001);   // 1e-4 / 1 + 1
    update();
    EXPECT_EQ(work.rtdw.integratorState, 2e-4);

    // The host still marks task 2 due, so a second outputs/update pair computes again without a
    // new major step.
    outputs(1.0, 0.0, 1.0, 1.0);
    EXPECT_EQ(output, 1.0002);
    update();
    EXPECT_EQ(work.rtdw.integratorState, 3.0000000000000003e-4);   // 1e-4 + 2e-4 rounds above 3e-4
}

TEST_F(CurrentController, CallsThatAreNotSampleHitsChangeNothing) {
    struct Case {
        const char* name;
        void (*setHost)(qeltest::ModelFixture&);
    };
    const Case cases[] = {
        {"1e-5 s hit only", [](qeltest::ModelFixture& h) { h.majorStep({1}); }},
        {"no hit", [](qeltest::ModelFixture& h) { h.majorStep({}); }},
        {"minor time step", [](qeltest::ModelFixture& h) { h.minorStep(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        modelParameterSetup(&work.rtb, 2.0, 10.0);
        // A computing step first gives Rtb, Rtdw and the output non-zero values for the snapshots
        // to guard.
        outputs(1.5, 0.5, 2.0, 0.5);
        update();
        const auto rtbBefore = qeltest::bytesOf(work.rtb);
        const auto rtdwBefore = qeltest::bytesOf(work.rtdw);
        const double outputBefore = output;

        c.setHost(host);
        // Different inputs and parameters that would change every field if this call computed.
        outputs(-3.0, 4.0, 5.0, 0.25);
        update();

        EXPECT_EQ(qeltest::bytesOf(work.rtb), rtbBefore);
        EXPECT_EQ(qeltest::bytesOf(work.rtdw), rtdwBefore);
        EXPECT_PRED_FORMAT2(qeltest::SameDouble, output, outputBefore);
    }
}

TEST_F(CurrentController, SystemInitializeAndResetClearTheIntegratorOnly) {
    // Both entry points share the Rtdw-only signature, so one loop covers them.
    for (void (*reset)(Rtdw*) : {&modelSystemInitialize, &modelSystemReset}) {
        modelParameterSetup(&work.rtb, 2.0, 10.0);
        work.rtdw.integratorState = 5.0;
        const auto rtbBefore = qeltest::bytesOf(work.rtb);
        // Only Rtdw is passed, so the limits derived in Rtb survive a reset.
        reset(&work.rtdw);
        EXPECT_PRED_FORMAT2(qeltest::SameDouble, work.rtdw.integratorState, 0.0);
        EXPECT_EQ(qeltest::bytesOf(work.rtb), rtbBefore);
    }
}

// Runs without the fixture so the work record can be filled with garbage before initialize.
TEST(CurrentControllerLifecycle, InitializeClearsGarbageAnnouncesTheStartAndPublishesTheMap) {
    qeltest::ModelFixture host(kModelName);
    WorkRecord work;
    // A non-zero fill in every byte makes any field that initialize fails to clear show up in the
    // byte comparison.
    std::memset(static_cast<void*>(&work), 0xA5, sizeof work);
    // Its address is passed as the context pointer; 7 is the system id that heads the task table.
    int context = 0;
    // Clears the log so the single expected event can only come from this initialize.
    qelhost::pluginEvents().clear();

    modelInitialize(host.block(), 1, 2, 3, &work.instance, &work.rtb, &work.rtdw, &context, 7, nullptr, nullptr, 0,
                    -1);

    EXPECT_EQ(qeltest::bytesOf(work.rtb), std::vector<unsigned char>(sizeof(Rtb), 0));
    EXPECT_EQ(qeltest::bytesOf(work.rtdw), std::vector<unsigned char>(sizeof(Rtdw), 0));
    EXPECT_EQ(work.instance.hostLink, host.block());
    EXPECT_EQ(work.instance.globalTid[0], 1);
    EXPECT_EQ(work.instance.globalTid[1], 2);
    EXPECT_EQ(work.instance.globalTid[2], 3);
    ASSERT_EQ(qelhost::pluginEvents().size(), 1u);
    EXPECT_EQ(qelhost::pluginEvents()[0].block, host.block());
    EXPECT_EQ(qelhost::pluginEvents()[0].modelName, "Qel_Lib_wexa_current_controller_sub");
    EXPECT_EQ(qelhost::pluginEvents()[0].eventName, "START_OF_SIM_MODEL_MODELREF_ACCEL_EVENT");
    // The context pointer is stored as the first entry of systemRan.
    EXPECT_EQ(work.instance.systemRan[0], &context);

    // System-task table: the context task id, seven times rate 1's task id, then rate 0's.
    qeltest::expectMap(work.instance.mapInfo, {.states = {{&work.rtdw.integratorState, 0, -1, 0}},
                                               .sampleTimeTask = 1,
                                               .systemTids = {7, 2, 2, 2, 2, 2, 2, 2, 1},
                                               .limitGroup = false,
                                               .checksum = {0x13EE8852, 0x6D795BF2, 0xBDC6662A, 0xB5D4D27B}});
}

TEST(CurrentControllerLifecycle, TerminateSendsOneTerminatingEventAndChangesNothing) {
    qeltest::ModelFixture host(kModelName);
    WorkRecord work;
    modelInitialize(host.block(), 1, 2, 3, &work.instance, &work.rtb, &work.rtdw, nullptr, 0, nullptr, nullptr, 0,
                    -1);
    // Snapshot of the whole record, instance included, after initialize.
    const auto before = qeltest::bytesOf(work);
    // Clears the start event so that only terminate's event is counted.
    qelhost::pluginEvents().clear();

    modelTerminate(&work.instance);

    ASSERT_EQ(qelhost::pluginEvents().size(), 1u);
    EXPECT_EQ(qelhost::pluginEvents()[0].block, host.block());
    EXPECT_EQ(qelhost::pluginEvents()[0].modelName, "Qel_Lib_wexa_current_controller_sub");
    EXPECT_EQ(qelhost::pluginEvents()[0].eventName, "SIMSTATUS_TERMINATING_MODELREF_ACCEL_EVENT");
    EXPECT_EQ(qeltest::bytesOf(work), before);
}

}  // namespace
