/*
 * Tests a dq-frame motor plant plug-in in two ways. Calls to modelInitialize and the
 * system-initialize and system-reset entries are checked on raw records. Everything else runs
 * through the DqPlant harness, which calls outputs(), derivatives() and update() and does sensor
 * ticks. Those tests pin down the state order, the friction and gear scaling, and the mapping of
 * phase voltages onto the rotor axes. They also check the quantised phase currents, the wrapping
 * of the electrical angle into [0, 2π), and that sampled outputs hold between sensor ticks. Most
 * expected values are exact doubles traced by hand, so EXPECT_EQ is used wherever the arithmetic
 * is exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/testing/plugin_events.h"
#include "host/block_structure.h"
#include "plants/Qel_Lib_motor_dq_sub.h"
#include "tests/plants/plant_harness.h"
#include "tests/support/model_fixture.h"

namespace {

using namespace Qel_Lib_motor_dq_sub;
using plantstest::DqPlant;
using qeltest::SameDouble;

// Both are written out as double literals so the expected values below are exact. For example, the
// iqDot check compares against -2.0 * kOneOverTwoPi bit for bit.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kOneOverTwoPi = 0.15915494309189535;

TEST(MotorDq, InitializeZeroesTheRecordsAndPublishesTheStates) {
    qeltest::ModelFixture host(kModelName);
    WorkRecord work;
    // Every byte starts as 0xFF, so any byte the initializer fails to clear shows up as non-zero
    // in the check below.
    std::memset(static_cast<void*>(&work), 0xFF, sizeof work);
    double x[4] = {1.0, 2.0, 3.0, 4.0};
    int context = 0;
    qelhost::pluginEvents().clear();

    // The task-id arguments reappear in the checks at the end of this test: 9, the argument after
    // &context, becomes systemTid[0], and 5, the first of 5..8, fills systems 1 to 4.
    modelInitialize(host.block(), 5, 6, 7, 8, &work.instance, &work.rtb, &work.rtdw, x, &context, 9, nullptr,
                    nullptr, 0, -1);

    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&work);
    // Only the leading sizeof(Rtb) + sizeof(Rtdw) bytes of the work record are checked. The test
    // therefore expects rtb and rtdw to lead WorkRecord, and it leaves the instance part that
    // follows them alone.
    for (size_t i = 0; i < sizeof(Rtb) + sizeof(Rtdw); ++i) ASSERT_EQ(bytes[i], 0u) << "byte " << i;
    // The event list was cleared before the call, so exactly one event means initialization
    // publishes only the start event.
    ASSERT_EQ(qelhost::pluginEvents().size(), 1u);
    EXPECT_EQ(qelhost::pluginEvents()[0].modelName, "Qel_Lib_motor_dq_sub");
    EXPECT_EQ(qelhost::pluginEvents()[0].eventName, "START_OF_SIM_MODEL_MODELREF_ACCEL_EVENT");

    const ModelMapInfo& info = work.instance.mapInfo;
    const ModelMapStatic& map = *info.staticMap;
    const Rtdw& d = work.rtdw;
    struct Entry {
        const void* address;
        int32_t contStateStart;   // -1: a member of rtdw
    };
    // The order is the plug-in's state-map order, not storage order. The continuous states appear
    // as x[0], x[3], x[2], x[1], and the rtdw members are interleaved between them. Each
    // continuous entry's contStateStart equals its index in x.
    const Entry entries[] = {
        {&x[0], 0},
        {&x[3], 3},
        {&d.enc3PrevAngle, -1},
        {&d.obsSpeedInt, -1},
        {&d.obsAngle, -1},
        {&d.enc2PrevAngle, -1},
        {&x[2], 2},
        {&x[1], 1},
        {&d.enc3SpeedFilt, -1},
        {&d.obsSpeedFilt, -1},
        {&d.enc2SpeedFilt, -1},
    };
    ASSERT_EQ(map.numStates, 11u);
    // Each continuous entry must be flagged 1, have an empty stateName and use sample time 0. Each
    // rtdw entry must be named "DSTATE" and use sample time 1.
    for (uint32_t i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        const bool continuous = entries[i].contStateStart >= 0;
        EXPECT_EQ(info.addressTable[i], entries[i].address);
        EXPECT_EQ(map.states[i].contStateStart, entries[i].contStateStart);
        EXPECT_EQ(map.states[i].continuous, continuous ? 1 : 0);
        EXPECT_EQ(std::string(map.states[i].stateName), continuous ? "" : "DSTATE");
        EXPECT_EQ(map.states[i].sampleTimeIndex, continuous ? 0 : 1);
    }
    // The states array carries one entry past numStates, and its blockPath must be null.
    EXPECT_EQ(map.states[11].blockPath, nullptr);
    // Sample time 1 is the one the discrete entries above point to: a period of 1e-4 s on task 2.
    EXPECT_EQ(*map.sampleTimes[1].period, 1e-4);
    EXPECT_EQ(map.sampleTimes[1].taskIndex, 2);
    const uint32_t checksum[] = {0x0CF495C6, 0x254FAB05, 0x5D3F13D4, 0x805C8460};
    for (int w = 0; w < 4; ++w) EXPECT_EQ(map.checksum[w], checksum[w]);
    // System 0 takes the 9 passed after &context; systems 1 to 4 take 5, the first task-id
    // argument.
    const int32_t expectedSystemTids[] = {9, 5, 5, 5, 5};
    for (int s = 0; s < 5; ++s) EXPECT_EQ(work.instance.systemTid[s], expectedSystemTids[s]);
}

// With sensorErrorsOn set, five ticks from a zero state with zero inputs must still leave every
// output, derivative and field of rtb and rtdw at exactly 0.0.
TEST(MotorDq, ZeroStateWithZeroInputsStaysZero) {
    DqPlant plant;
    plant.args.sensorErrorsOn = 1.0;
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        plant.tick();
        EXPECT_EQ(plant.measuredAngle, 0.0);
        EXPECT_EQ(plant.measuredSpeed, 0.0);
        for (double current : plant.measuredCurrent) EXPECT_EQ(current, 0.0);
        EXPECT_EQ(plant.shaftTorque, 0.0);
        EXPECT_EQ(plant.electricalAngle, 0.0);
        for (double derivative : plant.derivatives()) EXPECT_EQ(derivative, 0.0);
        for (double signal : plantstest::fieldsOf(plant.work.rtb)) EXPECT_EQ(signal, 0.0);
        for (double field : plantstest::fieldsOf(plant.work.rtdw)) EXPECT_EQ(field, 0.0);
    }
}

TEST(MotorDq, DerivativesAreInStateOrderWithIqBeforeId) {
    // thetaM 0, no voltage; id 2, iq 0, omegaM 1 with one pole pair. The q-axis cross-coupling
    // carries 1/(2π): iqDot = -(2 * 0.5 * 1/(2π) * 1) / 0.5.
    DqPlant plant;
    plant.args.polePairs = 1.0;
    plant.args.inductance = 0.5;
    plant.args.resistance = 0.25;
    // With zero flux there is neither torque nor back-EMF. That leaves only the load term in
    // omegaMDot and only the cross-coupling term in iqDot.
    plant.args.fluxLinkage = 0.0;
    plant.args.inertia = 0.125;
    plant.loadTorque = 1.0;
    plant.x[2] = 2.0;   // id
    plant.x[3] = 1.0;   // omegaM
    // outputs() has to run first: it computes the derivative signals that derivatives() then
    // returns in state order thetaM, iq, id, omegaM.
    plant.outputs();
    const std::array<double, 4> dX = plant.derivatives();
    EXPECT_EQ(dX[0], 1.0);                      // omegaM
    EXPECT_EQ(dX[1], -2.0 * kOneOverTwoPi);     // iqDot
    EXPECT_EQ(dX[2], -1.0);                     // idDot: -2 * 0.25 / 0.5
    EXPECT_EQ(dX[3], -8.0);                     // omegaMDot: -1 / 0.125
}

TEST(MotorDq, FrictionActsAgainstTheSpeedAndVanishesAtStandstill) {
    // Te = iq * flux * polePairs = 0.5 * 0.5 * 2 = 0.5 N·m; inertia 0.25; viscous 0.5, Coulomb 2.
    struct Case {
        const char* name;
        double omega;
        double expectedOmegaMDot;
    };
    // At exactly zero speed neither friction term applies. So Te 0.5 over inertia 0.25 gives 2.0,
    // even though the Coulomb level of 2 is larger than Te.
    const Case cases[] = {
        {"standstill: torque below Coulomb friction still accelerates", 0.0, 2.0},
        {"forward", 1.0, -8.0},    // (0.5 - 2.5) / 0.25
        {"backward", -1.0, 12.0},  // (0.5 + 2.5) / 0.25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DqPlant plant;
        plant.args.inertia = 0.25;
        plant.args.fluxLinkage = 0.5;
        plant.args.polePairs = 2.0;
        plant.args.viscousFriction = 0.5;
        plant.args.coulombFriction = 2.0;
        // x[1] is iq; 0.5 A gives the Te of 0.5 N·m in the comment above.
        plant.x[1] = 0.5;
        plant.x[3] = c.omega;
        plant.outputs();
        EXPECT_EQ(plant.derivatives()[3], c.expectedOmegaMDot);
    }
}

TEST(MotorDq, GearScalesShaftTorqueAndLoadTorqueInOppositeDirections) {
    DqPlant plant;
    plant.args.fluxLinkage = 0.5;
    plant.args.polePairs = 2.0;
    plant.args.inertia = 0.5;
    plant.args.gearMotorTurns = 3.0;
    plant.args.gearLoadTurns = 2.0;
    plant.args.gearEfficiency = 0.5;
    plant.x[1] = 2.0;          // Te = 2 * 0.5 * 2 = 2
    plant.loadTorque = 3.0;    // at the motor: 3 * 2 / 3 / 0.5 = 4
    plant.outputs();
    // Te * gearMotorTurns / gearLoadTurns * gearEfficiency = 2 * 3 / 2 * 0.5 = 1.5. Efficiency
    // lowers the torque passed out while it raises the load reflected back.
    EXPECT_EQ(plant.shaftTorque, 1.5);
    // (Te - reflected load) / inertia = (2 - 4) / 0.5.
    EXPECT_EQ(plant.derivatives()[3], -4.0);
}

// Equal phase voltages have no differential part. With zero currents and speed the derivatives are
// then just v / L, so both must vanish: iqDot exactly, and idDot within a 1e-14 rounding residue.
TEST(MotorDq, CommonModeVoltageDrivesNoCurrent) {
    DqPlant plant;
    plant.phaseVoltage = {5.0, 5.0, 5.0};
    plant.outputs();
    EXPECT_EQ(plant.work.rtb.iqDot, 0.0);
    EXPECT_NEAR(plant.work.rtb.idDot, 0.0, 1e-14);
}

TEST(MotorDq, BalancedVoltagesMapOntoTheRotorAxes) {
    // Unit-amplitude three-phase voltages at angle phi: the amplitude-invariant transforms give
    // vd = cos(phi - thetaE) and vq = sin(phi - thetaE).
    const double thetaE = 0.8;   // thetaM 0.4, two pole pairs
    struct Case {
        const char* name;
        double phi;
        double expectedVd;
        double expectedVq;
    };
    const Case cases[] = {
        {"on the d axis", thetaE, 1.0, 0.0},
        {"on the q axis", thetaE + kTwoPi / 4.0, 0.0, 1.0},
        {"opposite the d axis", thetaE + kTwoPi / 2.0, -1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DqPlant plant;
        // With zero currents and speed, idDot = vd / 0.25 and iqDot = vq / 0.25, which is why the
        // expected values are divided by 0.25.
        plant.args.inductance = 0.25;
        plant.x[0] = 0.4;
        // Phases a, b, c lag by 0, 2π/3 and -2π/3 from phi, a balanced unit set.
        plant.phaseVoltage = {std::cos(c.phi), std::cos(c.phi - kTwoPi / 3.0), std::cos(c.phi + kTwoPi / 3.0)};
        plant.outputs();
        EXPECT_NEAR(plant.work.rtb.idDot, c.expectedVd / 0.25, 1e-12);
        EXPECT_NEAR(plant.work.rtb.iqDot, c.expectedVq / 0.25, 1e-12);
    }
}

TEST(MotorDq, PhaseCurrentsComeFromTheRotorCurrentsAndAreQuantised) {
    {
        SCOPED_TRACE("iq 1 at angle 0: exact");
        DqPlant plant;
        // Worked case: the holds are 0, ±0.8660254037844386. At a step of 0.25, 0.866 / 0.25 =
        // 3.46 rounds to 3, so the measured currents are ±0.75 while the holds stay exact.
        plant.args.currentResolution = 0.25;
        plant.x[1] = 1.0;
        plant.tick();
        EXPECT_EQ(plant.work.rtdw.iaHold, 0.0);
        EXPECT_EQ(plant.work.rtdw.ibHold, 0.8660254037844386);
        EXPECT_EQ(plant.work.rtdw.icHold, -0.8660254037844386);
        EXPECT_EQ(plant.measuredCurrent[0], 0.0);
        EXPECT_EQ(plant.measuredCurrent[1], 0.75);
        EXPECT_EQ(plant.measuredCurrent[2], -0.75);
    }
    {
        SCOPED_TRACE("id 1 at electrical angle 0.8: a balanced set in phase with the rotor");
        DqPlant plant;
        // A step of 2^-30 bounds the quantisation error by 2^-31, about 4.7e-10. That lies inside
        // the 1e-9 tolerance on the measured currents; the holds get the tighter 1e-12.
        plant.args.currentResolution = std::ldexp(1.0, -30);
        plant.x[0] = 0.4;
        plant.x[2] = 1.0;
        plant.tick();
        const double expected[] = {std::cos(0.8), std::cos(0.8 - kTwoPi / 3.0), std::cos(0.8 + kTwoPi / 3.0)};
        const double holds[] = {plant.work.rtdw.iaHold, plant.work.rtdw.ibHold, plant.work.rtdw.icHold};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(holds[k], expected[k], 1e-12) << "phase " << k;
            EXPECT_NEAR(plant.measuredCurrent[k], expected[k], 1e-9) << "phase " << k;
        }
    }
}

// The first table covers one value per branch. SameDouble is used so the NaN case, which plain
// equality would reject, can match.
TEST(MotorDq, ElectricalAngleIsWrappedIntoZeroToTwoPi) {
    struct Case {
        const char* name;
        double thetaM;
        double polePairs;
        double expected;
    };
    const Case cases[] = {
        {"zero", 0.0, 1.0, 0.0},
        {"negative", -0.5, 1.0, kTwoPi - 0.5},
        {"above one turn", 7.0, 1.0, 7.0 - kTwoPi},
        {"pole pairs multiply", 2.0, 2.0, 4.0},
        {"NaN angle", std::nan(""), 1.0, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DqPlant plant;
        plant.args.polePairs = c.polePairs;
        plant.x[0] = c.thetaM;
        plant.outputs();
        EXPECT_PRED_FORMAT2(SameDouble, plant.electricalAngle, c.expected);
    }

    // The sweep runs at three pole pairs over many negative angles in steps of 0.00731. It checks
    // that no wrapped result lands on 0-below or on 2π itself, which a plain x - floor(x/y)*y can
    // do.
    DqPlant plant;
    plant.args.polePairs = 3.0;
    for (double thetaM = -50.0; thetaM < 0.0; thetaM += 0.00731) {
        plant.x[0] = thetaM;
        plant.outputs();
        ASSERT_GE(plant.electricalAngle, 0.0) << "thetaM " << thetaM;
        ASSERT_LT(plant.electricalAngle, kTwoPi) << "thetaM " << thetaM;
    }
}

// Two ticks fill the sampled outputs first. Then, in a step with no sensor tick, the states change
// and outputs() and update() run. The sampled values and rtdw must not move, but the continuously
// computed torque and electrical angle must.
TEST(MotorDq, CallsWithoutASensorTickChangeOnlyTorqueAndElectricalAngle) {
    struct Case {
        const char* name;
        bool major;
    };
    const Case cases[] = {{"minor step", false}, {"major step, only the 1e-5 s rate hit", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DqPlant plant;
        plant.args.sensorSelect = 1.0;
        plant.x[0] = 0.7;
        plant.x[1] = 1.3;
        plant.x[2] = -0.4;
        plant.x[3] = 4.0;
        plant.tick();
        plant.tick();
        const double angle = plant.measuredAngle;
        const double speed = plant.measuredSpeed;
        const std::array<double, 3> current = plant.measuredCurrent;
        const double torque = plant.shaftTorque;
        const double electrical = plant.electricalAngle;
        const Rtb rtb = plant.work.rtb;
        const Rtdw rtdw = plant.work.rtdw;

        if (c.major) {
            // As the case name says, the major step hits only the 1e-5 s rate, not the 1e-4 s
            // sensor rate, so it must behave like a minor step for the sampled part.
            plant.host().majorStep({0, 1});
        } else {
            plant.host().minorStep();
        }
        plant.x[0] = 1.9;
        plant.x[1] = -2.2;
        plant.outputs();
        plant.update();

        EXPECT_EQ(plant.measuredAngle, angle);
        EXPECT_EQ(plant.measuredSpeed, speed);
        EXPECT_EQ(plant.measuredCurrent, current);
        // memcmp compares bytes, so even a change between 0.0 and -0.0 in rtdw would fail.
        EXPECT_EQ(std::memcmp(&plant.work.rtdw, &rtdw, sizeof rtdw), 0);
        EXPECT_EQ(plant.work.rtb.enc2Angle, rtb.enc2Angle);
        EXPECT_EQ(plant.work.rtb.enc3Angle, rtb.enc3Angle);
        EXPECT_EQ(plant.work.rtb.enc3SpeedFiltDot, rtb.enc3SpeedFiltDot);
        EXPECT_EQ(plant.work.rtb.obsError, rtb.obsError);
        EXPECT_EQ(plant.work.rtb.obsSpeed, rtb.obsSpeed);
        EXPECT_EQ(plant.work.rtb.obsSpeedFiltDot, rtb.obsSpeedFiltDot);
        EXPECT_EQ(plant.work.rtb.enc2SpeedFiltDot, rtb.enc2SpeedFiltDot);
        EXPECT_NE(plant.shaftTorque, torque);
        EXPECT_NE(plant.electricalAngle, electrical);
        // 1.9 * 2 is exact and below 2π, so no wrap applies and an exact compare holds.
        EXPECT_EQ(plant.electricalAngle, 3.8);   // 1.9 * 2, below 2π
    }
}

TEST(MotorDq, SystemInitializeAndResetClearStatesAndIntegratorsButKeepHoldsAndSignals) {
    using Entry = void (*)(Rtdw*, double*);
    struct Case {
        const char* name;
        Entry entry;
    };
    const Case cases[] = {{"system initialize", &modelSystemInitialize}, {"system reset", &modelSystemReset}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plantstest::FieldsOf<Rtb> signalsBefore;
        plantstest::FieldsOf<Rtdw> workBefore;
        // Distinct values per field show which index, if any, was cleared or moved. The loops
        // assume 11 rtb fields and 13 rtdw fields.
        for (int i = 0; i < 11; ++i) signalsBefore[i] = 100.0 + i;
        for (int i = 0; i < 13; ++i) workBefore[i] = 200.0 + i;
        Rtb rtb = plantstest::recordOf<Rtb>(signalsBefore);
        Rtdw rtdw = plantstest::recordOf<Rtdw>(workBefore);
        double x[4] = {1.0, 2.0, 3.0, 4.0};

        // The entry gets only rtdw and x. The states and the first seven rtdw fields must be
        // zeroed, fields 7 to 12 kept, and rtb left as it was.
        c.entry(&rtdw, x);

        const auto signals = plantstest::fieldsOf(rtb);
        const auto work = plantstest::fieldsOf(rtdw);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(x[i], 0.0) << "x " << i;
        for (int i = 0; i < 7; ++i) EXPECT_EQ(work[i], 0.0) << "rtdw " << i;
        for (int i = 7; i < 13; ++i) EXPECT_EQ(work[i], 200.0 + i) << "rtdw " << i;
        for (int i = 0; i < 11; ++i) EXPECT_EQ(signals[i], 100.0 + i) << "rtb " << i;
    }
}

}  // namespace
