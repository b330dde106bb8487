// The drive's built-in kinds against analysis: the machine's R-L response, back-EMF and torque,
// its energy account; the inverter's carrier against its average and an R-L ripple; the
// breakpoints that keep a switched load at fourth order.
#include "host/engine/drive_blocks.h"
#include "host/engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qelengine {
namespace {

constexpr double kGarbage = -7.77e77;   // what a fresh buffer holds before a call fills it

BlockConfig builtin(const char* name, BuiltinConfig config) {
    BlockConfig block;
    block.name = name;
    block.builtin = std::move(config);
    return block;
}

BuiltinConfig constant(std::vector<double> value) {
    BuiltinConfig config = makeBuiltin("constant");
    config["value"].numbers = std::move(value);
    return config;
}

struct Machine {
    double resistance = 0.4, ld = 0.0012, lq = 0.0012, flux = 0.015, polePairs = 4.0, inertia = 2e-4;
    double viscous = 1e-5, coulomb = 0.0, gear = 1.0;
};

BuiltinConfig pmsm(const Machine& m) {
    BuiltinConfig config = makeBuiltin("pmsm");
    config["resistance"].numbers = {m.resistance};
    config["ld"].numbers = {m.ld};
    config["lq"].numbers = {m.lq};
    config["fluxLinkage"].numbers = {m.flux};
    config["polePairs"].numbers = {m.polePairs};
    config["inertia"].numbers = {m.inertia};
    config["viscousFriction"].numbers = {m.viscous};
    config["coulombFriction"].numbers = {m.coulomb};
    config["gearRatio"].numbers = {m.gear};
    return config;
}

// Phase voltages whose dq values at electrical angle `angle` are vd, vq.
std::vector<double> phaseVoltages(double vd, double vq, double angle) {
    const double alpha = vd * std::cos(angle) - vq * std::sin(angle);
    const double beta = vd * std::sin(angle) + vq * std::cos(angle);
    return {alpha, -0.5 * alpha + 0.8660254037844386 * beta, -0.5 * alpha - 0.8660254037844386 * beta};
}

// One device call on given states and inputs; the outputs start as garbage.
struct DeviceProbe {
    std::unique_ptr<BuiltinDevice> device;
    std::vector<std::vector<double>> outputs;
    std::vector<double*> outputPointers;
    std::vector<std::vector<double>> inputs;
    std::vector<const double*> inputPointers;
    std::vector<double> states;

    DeviceProbe(const BuiltinConfig& config, std::vector<std::vector<double>> in, std::vector<double> x)
        : device(config.kind->makeDevice(config)), inputs(std::move(in)), states(std::move(x)) {
        for (const BuiltinOutput& output : config.kind->outputs) outputs.emplace_back(static_cast<size_t>(output.width), kGarbage);
        for (auto& output : outputs) outputPointers.push_back(output.data());
        for (auto& input : inputs) inputPointers.push_back(input.data());
    }
    DeviceCall call(double t = 0.0) const {
        DeviceCall c;
        c.time = t;
        c.spanStart = t;
        c.switchTolerance = 1e-8;
        c.major = true;
        c.inputs = inputPointers.data();
        c.outputs = outputPointers.data();
        c.states = states.data();
        return c;
    }
    std::vector<double> derivatives() const {
        std::vector<double> dx(states.size(), kGarbage);
        device->derivatives(call(), dx.data());
        return dx;
    }
};

// A machine with a rotor too heavy to move: each axis is an R-L circuit, and a voltage step
// gives the exponential V/R (1 - exp(-t R / L)), with Ld in d and Lq in q.
TEST(Pmsm, LockedRotorAxisIsAnRLCircuit) {
    Machine m;
    m.ld = 0.0008;
    m.lq = 0.002;
    m.inertia = 1e12;
    const struct {
        const char* axis;
        double vd, vq, inductance;
        int state;
    } cases[] = {{"d", 3.0, 0.0, m.ld, 0}, {"q", 0.0, 2.0, m.lq, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.axis);
        ModelConfig model;
        model.blocks = {builtin("motor", pmsm(m)), builtin("voltage", constant(phaseVoltages(c.vd, c.vq, 0.0))),
                        builtin("load", constant({0.0}))};
        model.connections = {{{1, 0}, {0, 0}}, {{2, 0}, {0, 1}}};
        model.logged = {{0, drive::kCurrentsDq}};
        model.stepSize = 1e-5;
        Engine engine(model);
        engine.initialize();
        const int64_t steps = 300;
        engine.beginRun(steps);
        engine.advanceTo(steps);
        engine.finishRun();
        const double t = 300 * 1e-5;
        const double v = c.vd + c.vq;
        const double exact = v / m.resistance * (1.0 - std::exp(-t * m.resistance / c.inductance));
        const std::span<const double> dq = engine.outputValues({0, drive::kCurrentsDq});
        EXPECT_NEAR(dq[static_cast<size_t>(c.state)], exact, 1e-9 * exact);
        EXPECT_NEAR(dq[static_cast<size_t>(1 - c.state)], 0.0, 1e-9 * exact);
    }
}

// Turning at ω with no current, the machine's voltage is the back-EMF: vq = ωe ψ holds the
// currents at zero (and vd = 0), and a voltage off by 1 % drives them.
TEST(Pmsm, BackEmfIsElectricalSpeedTimesFlux) {
    const Machine m;
    const double speed = 150.0;   // rad/s at the shaft
    const double angle = 0.4;     // mechanical
    const double emf = m.polePairs * speed * m.flux;
    const DeviceProbe turning(pmsm(m), {phaseVoltages(0.0, emf, m.polePairs * angle), {0.0}},
                              {0.0, 0.0, speed, angle, 0.0, 0.0, 0.0, 0.0});
    const std::vector<double> dx = turning.derivatives();
    EXPECT_NEAR(dx[0], 0.0, 1e-9);
    EXPECT_NEAR(dx[1], 0.0, 1e-9);
    const DeviceProbe off(pmsm(m), {phaseVoltages(0.0, 1.01 * emf, m.polePairs * angle), {0.0}},
                          {0.0, 0.0, speed, angle, 0.0, 0.0, 0.0, 0.0});
    EXPECT_NEAR(off.derivatives()[1], 0.01 * emf / m.lq, 1e-6);
}

// The torque with Ld ≠ Lq: the magnet's share and the reluctance share (3/2) p (Ld - Lq) id iq
// (by hand below), and whatever the currents, what the terminals deliver beyond copper loss and
// stored magnetic energy is torque times speed.
TEST(Pmsm, TorqueHasItsReluctanceShareAndClosesThePowerBalance) {
    Machine m;
    m.ld = 0.0006;
    m.lq = 0.0015;
    const struct {
        const char* name;
        double flux, id, iq;
        double torque;   // 1.5 * 4 * (flux iq + (0.0006 - 0.0015) id iq)
    } cases[] = {
        {"reluctance alone", 0.0, -3.0, 5.0, 1.5 * 4.0 * (-0.0009 * -15.0)},
        {"magnet alone", 0.015, 0.0, 5.0, 1.5 * 4.0 * (0.075)},
        {"both", 0.015, -3.0, 5.0, 1.5 * 4.0 * (0.075 + 0.0135)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.flux = c.flux;
        const double speed = 80.0;
        const double angle = 1.1;
        const std::vector<double> voltages = {5.0, -1.5, -2.0};
        const DeviceProbe probe(pmsm(m), {voltages, {0.3}}, {c.id, c.iq, speed, angle, 0.0, 0.0, 0.0, 0.0});
        probe.device->outputs(probe.call());
        const double torque = probe.outputs[drive::kTorque][0];
        EXPECT_NEAR(torque, c.torque, 1e-12);
        const std::vector<double> dx = probe.derivatives();
        const std::vector<double>& currents = probe.outputs[drive::kCurrents];
        double terminals = 0.0;
        for (int k = 0; k < 3; ++k) terminals += voltages[static_cast<size_t>(k)] * currents[static_cast<size_t>(k)];
        const double copper = 1.5 * m.resistance * (c.id * c.id + c.iq * c.iq);
        const double magnetic = 1.5 * (m.ld * c.id * dx[0] + m.lq * c.iq * dx[1]);
        EXPECT_NEAR(terminals - copper - magnetic, torque * speed, 1e-9 * std::fabs(terminals));
    }
}

// What the controllers read: phase currents of the dq currents, the electrical angle wrapped, the
// angle in degrees and the speed in rpm on the load side of the gear.
TEST(Pmsm, OutputsInTheUnitsTheControllersRead) {
    Machine m;
    m.gear = 5.0;
    const double angle = -2.0;   // rad at the motor, negative: the wrapped angle stays in [0, 2 pi)
    const double speed = 10.0 * 6.283185307179586;   // 10 rev/s at the motor
    const DeviceProbe probe(pmsm(m), {{0.0, 0.0, 0.0}, {0.0}}, {0.0, 2.0, speed, angle, 0.0, 0.0, 0.0, 0.0});
    probe.device->outputs(probe.call());
    EXPECT_NEAR(probe.outputs[drive::kSpeed][0], 120.0, 1e-9);                  // 600 rpm / 5
    EXPECT_NEAR(probe.outputs[drive::kAngle][0], -2.0 / 5.0 * 57.29577951308232, 1e-12);
    const double wrapped = probe.outputs[drive::kElectricalAngle][0];
    EXPECT_NEAR(wrapped, -8.0 + 2.0 * 6.283185307179586, 1e-12);
    // iq = 2 A alone: the phase currents are 2 A in amplitude, a leading by 90 degrees electrical.
    const double electrical = 4.0 * angle;
    EXPECT_NEAR(probe.outputs[drive::kCurrents][0], -2.0 * std::sin(electrical), 1e-12);
    EXPECT_NEAR(probe.outputs[drive::kCurrents][1], -2.0 * std::sin(electrical - 2.0943951023931953), 1e-12);
    EXPECT_NEAR(probe.outputs[drive::kCurrents][2], -2.0 * std::sin(electrical + 2.0943951023931953), 1e-12);
}

// In a solver stage the machine computes only the outputs that blocks of the stage read. A load
// fed back from its own speed is read there: it must act as the viscous friction it equals, not
// as a torque held over each step. Speed in rpm times g at the load side is g 60/(2 pi) / n^2 at
// the motor.
TEST(Pmsm, AnOutputReadInTheStagesIsComputedThere) {
    Machine m;
    m.gear = 2.0;
    m.viscous = 1e-5;
    constexpr double kGain = 4e-3;   // N m per rpm, load side
    auto speedAfter = [](const Machine& machine, bool fedBack) {
        BuiltinConfig gain = makeBuiltin("gain");
        gain["gain"].numbers = {kGain};
        ModelConfig model;
        model.blocks = {builtin("motor", pmsm(machine)), builtin("voltage", constant({6.0, -1.0, -5.0})),
                        fedBack ? builtin("load", gain) : builtin("load", constant({0.0}))};
        model.connections = {{{1, 0}, {0, 0}}, {{2, 0}, {0, 1}}};
        if (fedBack) model.connections.push_back({{0, drive::kSpeed}, {2, 0}});
        Engine engine(std::move(model));
        engine.initialize();
        engine.beginRun(2000);
        engine.advanceTo(2000);
        engine.finishRun();
        return engine.outputValues({0, drive::kSpeed})[0];
    };
    Machine viscous = m;
    viscous.viscous += kGain * 9.549296585513721 / (m.gear * m.gear);
    const double fedBack = speedAfter(m, true);
    EXPECT_GT(std::fabs(fedBack), 1.0);   // rpm: the machine turns
    EXPECT_NEAR(fedBack, speedAfter(viscous, false), 1e-9 * std::fabs(fedBack));
}

// ---- The energy account: over a run, the input equals copper and friction loss, the load's
// share and the change of stored energy, to the solver's order.

ModelConfig machineUnderVoltage(double stepSize) {
    Machine m;
    m.ld = 0.0008;
    m.lq = 0.0014;
    m.viscous = 2e-4;
    BuiltinConfig load = makeBuiltin("sine");
    load["amplitude"].numbers = {0.05};
    load["frequency"].numbers = {40.0};
    ModelConfig model;
    model.blocks = {builtin("motor", pmsm(m)), builtin("voltage", constant({6.0, -1.0, -5.0})), builtin("load", load)};
    model.connections = {{{1, 0}, {0, 0}}, {{2, 0}, {0, 1}}};
    model.logged = {{0, drive::kEnergy}};
    model.stepSize = stepSize;
    return model;
}

double energyResidual(ModelConfig model, double time, double* input = nullptr) {
    Engine engine(std::move(model));
    engine.initialize();
    const int64_t steps = std::llround(time / engine.stepSize());
    engine.beginRun(steps);
    engine.advanceTo(steps);
    engine.finishRun();
    const std::span<const double> e = engine.outputValues({0, drive::kEnergy});
    if (input != nullptr) *input = e[0];
    // Nothing is stored at the start.
    return e[0] - e[1] - e[2] - e[3] - e[4] - e[5];
}

TEST(Pmsm, EnergyResidualShrinksAtFourthOrder) {
    constexpr double kTime = 0.02;
    double input = 0.0;
    const double coarse = energyResidual(machineUnderVoltage(1e-5), kTime, &input);
    const double fine = energyResidual(machineUnderVoltage(5e-6), kTime);
    EXPECT_GT(input, 1.0);   // joules: the account has something to balance
    EXPECT_LT(std::fabs(coarse), 1e-8 * input);
    EXPECT_NEAR(coarse / fine, 16.0, 3.0);
}

}  // namespace
}  // namespace qelengine

namespace qelengine {
namespace {

struct Inverter {
    bool switched = false;
    double dc = 48.0, frequency = 10000.0, deadTime = 0.0, drop = 0.0;
    bool dcFromInput = false;
};

BuiltinConfig inverter(const Inverter& v) {
    BuiltinConfig config = makeBuiltin("inverter");
    config["mode"].numbers = {v.switched ? 1.0 : 0.0};
    config["dcVoltage"].numbers = {v.dc};
    config["dcVoltageSource"].numbers = {v.dcFromInput ? 1.0 : 0.0};
    config["carrierFrequency"].numbers = {v.frequency};
    config["deadTime"].numbers = {v.deadTime};
    config["onStateDrop"].numbers = {v.drop};
    return config;
}

// The power the DC link delivers, less what reaches the phases and what the on-state drop takes
// (the phase currents summing to zero): zero when the DC-link current is the link's own.
double dcPowerUnaccounted(const std::vector<std::vector<double>>& outputs, const std::vector<double>& currents, double dc,
                          double drop) {
    double phases = 0.0;
    double dropped = 0.0;
    for (size_t k = 0; k < 3; ++k) {
        phases += outputs[0][k] * currents[k];
        dropped += drop * std::fabs(currents[k]);
    }
    return dc * outputs[1][0] - phases - dropped;
}

// Over a carrier period the switched inverter's voltages, DC-link current and leg states average
// to the averaged inverter's: with dead time (either sign of current), on-state drop, a reference
// beyond the hexagon and the DC link from an input. At every instant, of either mode, the DC link
// delivers what the phases take plus the drop's loss.
TEST(Inverter, SwitchedAveragesToAveragedOverACarrierPeriod) {
    const struct {
        const char* name;
        Inverter inverter;
        std::vector<double> references, currents;
    } cases[] = {
        {"linear", {}, {10.0, -4.0, -6.0}, {3.0, -1.0, -2.0}},
        {"dead time", {.deadTime = 2e-6}, {10.0, -4.0, -6.0}, {3.0, -1.0, -2.0}},
        {"dead time, a current of zero", {.deadTime = 2e-6}, {10.0, -4.0, -6.0}, {2.0, 0.0, -2.0}},
        {"on-state drop", {.drop = 1.2}, {10.0, -4.0, -6.0}, {-3.0, 1.0, 2.0}},
        {"beyond the hexagon", {.deadTime = 1e-6}, {40.0, -35.0, -5.0}, {3.0, -1.0, -2.0}},
        {"DC link from an input", {.dcFromInput = true}, {10.0, -4.0, -6.0}, {3.0, -1.0, -2.0}},
        {"slow carrier", {.frequency = 3000.0, .deadTime = 5e-6, .drop = 0.7}, {-12.0, 4.0, 1.0}, {1.0, 2.0, -3.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inverter switchedInverter = c.inverter;
        switchedInverter.switched = true;
        std::vector<std::vector<double>> inputs = {c.references, c.currents};
        if (c.inverter.dcFromInput) inputs.push_back({36.0});
        const DeviceProbe averaged(inverter(c.inverter), inputs, {});
        averaged.device->start(nullptr);
        averaged.device->outputs(averaged.call());
        const double dc = c.inverter.dcFromInput ? 36.0 : c.inverter.dc;
        EXPECT_NEAR(dcPowerUnaccounted(averaged.outputs, c.currents, dc, c.inverter.drop), 0.0, 1e-9) << "averaged";
        const DeviceProbe switched(inverter(switchedInverter), inputs, {});
        switched.device->start(nullptr);

        const double period = 1.0 / c.inverter.frequency;
        const double first = 3.0 * period;   // a period start, where the duties are taken
        const double last = 4.0 * period;
        switched.device->outputs(switched.call(first));
        std::vector<double> mean(7, 0.0);
        int spans = 0;
        for (double start = first; start < last - 1e-12; ++spans) {
            DeviceCall call = switched.call(start);
            call.major = false;
            switched.device->outputs(call);
            EXPECT_NEAR(dcPowerUnaccounted(switched.outputs, c.currents, dc, c.inverter.drop), 0.0, 1e-9) << "switched at " << start;
            const double end = std::min(switched.device->nextJump(start + call.switchTolerance), last);
            const double share = (end - start) / period;
            for (int k = 0; k < 3; ++k) {
                mean[static_cast<size_t>(k)] += share * switched.outputs[0][static_cast<size_t>(k)];
                mean[static_cast<size_t>(4 + k)] += share * switched.outputs[2][static_cast<size_t>(k)];
            }
            mean[3] += share * switched.outputs[1][0];
            start = end;
        }
        EXPECT_GE(spans, 5);   // the legs did switch
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(mean[static_cast<size_t>(k)], averaged.outputs[0][static_cast<size_t>(k)], 1e-9) << "voltage " << k;
            EXPECT_NEAR(mean[static_cast<size_t>(4 + k)], averaged.outputs[2][static_cast<size_t>(k)], 1e-12) << "leg " << k;
        }
        EXPECT_NEAR(mean[3], averaged.outputs[1][0], 1e-9);
    }
}

// The averaged inverter applies a reference inside the hexagon as it is (less its common mode)
// and scales one beyond onto the hexagon's edge, keeping its angle.
TEST(Inverter, AveragedAppliesTheReferenceWithinTheHexagon) {
    const struct {
        const char* name;
        std::vector<double> references, expected;
    } cases[] = {
        {"inside", {10.0, -4.0, -6.0}, {10.0, -4.0, -6.0}},
        {"common mode dropped", {15.0, 1.0, -1.0}, {10.0, -4.0, -6.0}},
        // line-to-line spread 75 V on a 48 V link: scaled by 48 / 75
        {"beyond", {40.0, -35.0, -5.0}, {40.0 * 0.64, -35.0 * 0.64, -5.0 * 0.64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceProbe probe(inverter({}), {c.references, {0.0, 0.0, 0.0}}, {});
        probe.device->start(nullptr);
        probe.device->outputs(probe.call());
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(probe.outputs[0][static_cast<size_t>(k)], c.expected[static_cast<size_t>(k)], 1e-12);
        EXPECT_EQ(probe.outputs[1][0], 0.0);
    }
}

// ---- The switched inverter on a star-connected R-L load: a machine with no magnet, equal
// inductances and a rotor that cannot turn.

constexpr double kLoadR = 0.4;
constexpr double kLoadL = 0.0012;
const std::vector<double> kReferences = {10.0, -4.0, -6.0};

ModelConfig switchedRLLoad(double stepSize) {
    Machine m;
    m.resistance = kLoadR;
    m.ld = kLoadL;
    m.lq = kLoadL;
    m.flux = 0.0;
    m.inertia = 1e12;
    Inverter v;
    v.switched = true;
    ModelConfig model;
    model.blocks = {builtin("load", pmsm(m)), builtin("inverter", inverter(v)), builtin("references", constant(kReferences)),
                    builtin("torque", constant({0.0}))};
    model.connections = {{{1, 0}, {0, 0}}, {{3, 0}, {0, 1}}, {{2, 0}, {1, 0}}, {{0, drive::kCurrents}, {1, 1}}};
    model.logged = {{0, drive::kCurrents}};
    model.stepSize = stepSize;
    model.logEvery = 1;
    return model;
}

// Phase a's current in the periodic steady state, by hand: within a period the leg states are
// fixed between the carrier's crossings, (1 -+ d) T / 2, so the phase voltage is piecewise
// constant and the current piecewise exponential; the period's end equals its start.
std::vector<double> analyticRipple(int samples) {
    constexpr double kDc = 48.0;
    constexpr double kPeriod = 1e-4;
    const double duties[3] = {0.5 + 8.0 / kDc, 0.5 - 6.0 / kDc, 0.5 - 8.0 / kDc};   // min-max centred
    std::vector<double> edges = {0.0, kPeriod};
    for (double d : duties) {
        edges.push_back((1.0 - d) * kPeriod / 2.0);
        edges.push_back((1.0 + d) * kPeriod / 2.0);
    }
    std::sort(edges.begin(), edges.end());
    auto voltage = [&](double t) {
        double s[3];
        for (int k = 0; k < 3; ++k) s[k] = std::fabs(1.0 - 2.0 * t / kPeriod) < duties[k] ? 1.0 : 0.0;
        return kDc * (s[0] - (s[0] + s[1] + s[2]) / 3.0);
    };
    const double tau = kLoadL / kLoadR;
    // i(end) = a i(start) + b over the period; the steady state has i = a i + b.
    auto across = [&](double current, double from, double to) {
        for (size_t e = 0; e + 1 < edges.size(); ++e) {
            const double a = std::max(from, edges[e]);
            const double b = std::min(to, edges[e + 1]);
            if (!(b > a)) continue;
            const double v = voltage((a + b) / 2.0) / kLoadR;
            current = v + (current - v) * std::exp(-(b - a) / tau);
        }
        return current;
    };
    const double b = across(0.0, 0.0, kPeriod);
    const double a = across(1.0, 0.0, kPeriod) - b;
    const double start = b / (1.0 - a);
    std::vector<double> currents;
    for (int n = 0; n < samples; ++n) currents.push_back(across(start, 0.0, n * kPeriod / samples));
    return currents;
}

// At 10 kHz on the R-L load the simulated current of phase a follows the analytic periodic
// ripple: within 0.5 % of the ripple's peak-to-peak at every step of a period, once the start's
// transient (time constant 3 ms) has died away over 40 ms.
TEST(Inverter, RippleOnAnRLLoadMatchesTheAnalyticRipple) {
    constexpr double kStep = 1e-6;
    constexpr int64_t kSteps = 40000;   // 400 carrier periods
    Engine engine(switchedRLLoad(kStep));
    engine.initialize();
    engine.beginRun(kSteps + 100);
    engine.advanceTo(kSteps + 100);
    engine.finishRun();
    const SignalLog& log = engine.log();
    const std::vector<double> analytic = analyticRipple(100);
    const auto [low, high] = std::minmax_element(analytic.begin(), analytic.end());
    const double ripple = *high - *low;
    EXPECT_GT(ripple, 0.2);   // amperes: a ripple worth measuring
    double worst = 0.0;
    for (int n = 0; n < 100; ++n) worst = std::max(worst, std::fabs(log.at(static_cast<size_t>(kSteps + n), 0) - analytic[static_cast<size_t>(n)]));
    EXPECT_LT(worst, 0.005 * ripple) << "ripple " << ripple;
}

// The switching instants lie between grid times; the engine ends a span at each, so the switched
// R-L load converges at fourth order in the step (across the instants it would be first order:
// Solver.SpansEndingAtAJumpKeepTheOrder).
TEST(Inverter, SwitchedLoadConvergesAtFourthOrder) {
    constexpr double kTime = 0.002;
    auto currentsAfter = [&](double stepSize) {
        Engine engine(switchedRLLoad(stepSize));
        engine.initialize();
        const int64_t steps = std::llround(kTime / stepSize);
        engine.beginRun(steps);
        engine.advanceTo(steps);
        engine.finishRun();
        const std::span<const double> i = engine.outputValues({0, drive::kCurrents});
        return std::vector<double>(i.begin(), i.end());
    };
    const std::vector<double> reference = currentsAfter(1e-5 / 16);
    auto error = [&](double stepSize) {
        const std::vector<double> i = currentsAfter(stepSize);
        double largest = 0.0;
        for (size_t k = 0; k < 3; ++k) largest = std::max(largest, std::fabs(i[k] - reference[k]));
        return largest;
    };
    const double coarse = error(1e-5);
    EXPECT_GT(coarse, 1e-13);   // above rounding, so the ratio means something
    EXPECT_NEAR(coarse / error(5e-6), 16.0, 3.0);
}

}  // namespace
}  // namespace qelengine

namespace qelengine {
namespace {

// The encoder counts whole counts of 360 / (4 lines) degrees, rounded down, at its samples only,
// and takes the speed over its window (over the samples there are until it has filled).
TEST(Encoder, CountsRoundDownAndSpeedSpansTheWindow) {
    BuiltinConfig config = makeBuiltin("encoder");
    config["lines"].numbers = {90.0};   // 360 counts: one a degree
    config["samplePeriod"].numbers = {1e-3};
    config["window"].numbers = {2.0};
    DeviceProbe probe(config, {{0.0}}, {});
    probe.device->start(nullptr);
    const struct {
        double t, angle;
        double counted, speed;   // deg, rpm
    } samples[] = {
        {0.0, 10.7, 10.0, 0.0},        // first sample: no difference yet
        {0.0005, 13.2, 10.0, 0.0},     // between samples: held
        {0.001, 12.3, 12.0, 2.0 / 1e-3 / 6.0},
        {0.002, -0.5, -1.0, (-1.0 - 10.0) / 2e-3 / 6.0},   // rounded down below zero too; window full
        {0.003, 5.0, 5.0, (5.0 - 12.0) / 2e-3 / 6.0},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.t);
        probe.inputs[0][0] = s.angle;
        probe.device->outputs(probe.call(s.t));
        EXPECT_EQ(probe.outputs[0][0], s.counted);
        EXPECT_NEAR(probe.outputs[1][0], s.speed, 1e-9);
    }
}

TEST(Quantizer, RoundsHalvesAwayFromZero) {
    BuiltinConfig config = makeBuiltin("quantizer");
    config["step"].numbers = {0.5};
    const std::vector<double> in = {0.24, 0.25, -0.25, 0.74, -1.3};
    const double* inputs[] = {in.data()};
    std::vector<double> out(in.size(), kGarbage);
    evaluateBuiltin(config, 0.0, 0.0, inputs, static_cast<int>(in.size()), out.data());
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.5, -0.5, 0.5, -1.5}));
}

// A run of the switched drive saved mid-period and restored into a fresh engine continues bit for
// bit: the machine's states and energies, the inverter's latched duties, the encoder's window.
TEST(DriveState, SavedStateContinuesBitForBit) {
    ModelConfig model = switchedRLLoad(1e-5);
    model.blocks[0].builtin = pmsm(Machine{});   // a machine that turns
    BuiltinConfig encoder = makeBuiltin("encoder");
    encoder["window"].numbers = {3.0};
    model.blocks.push_back(builtin("encoder", encoder));
    model.connections.push_back({{0, drive::kAngle}, {4, 0}});
    model.logged = {{0, drive::kEnergy}, {1, 0}, {4, 1}};
    constexpr int64_t kSave = 1234;   // 0.01234 s: inside a carrier period
    constexpr int64_t kEnd = 3000;
    Engine whole(model);
    whole.initialize();
    whole.beginRun(kEnd);
    whole.advanceTo(kEnd);
    whole.finishRun();

    Engine first(model);
    first.initialize();
    first.beginRun(kSave);
    first.advanceTo(kSave);
    const EngineState saved = first.saveState();
    Engine second(model);
    second.initialize();
    second.restoreState(saved);
    second.beginRun(kEnd);
    second.advanceTo(kEnd);
    second.finishRun();
    const SignalLog& a = whole.log();
    const SignalLog& b = second.log();
    ASSERT_EQ(b.time.size(), static_cast<size_t>(kEnd - kSave + 1));
    const size_t offset = a.time.size() - b.time.size();
    for (size_t row = 0; row < b.time.size(); ++row) {
        for (int column = 0; column < a.columns; ++column) {
            ASSERT_EQ(a.at(row + offset, column), b.at(row, column)) << "row " << row << " column " << column;
        }
    }
}

}  // namespace
}  // namespace qelengine
