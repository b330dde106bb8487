#include "host/engine/drive_blocks.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/engine/model.h"

namespace qelengine::drive {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kHalfSqrt3 = 0.8660254037844386;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRpmPerRadPerSecond = 9.549296585513721;   // 60 / (2 pi)

double sign(double value) { return value > 0.0 ? 1.0 : (value < 0.0 ? -1.0 : 0.0); }

// ---- pmsm: amplitude-invariant dq model; d along the magnet. The states are the dq currents, the
// motor's speed and angle, and the integrals of the power account.
class Pmsm final : public BuiltinDevice {
public:
    explicit Pmsm(const BuiltinConfig& config)
        : resistance_(config.number("resistance")), ld_(config.number("ld")), lq_(config.number("lq")),
          flux_(config.number("fluxLinkage")), polePairs_(config.number("polePairs")), inertia_(config.number("inertia")),
          viscous_(config.number("viscousFriction")), coulomb_(config.number("coulombFriction")),
          gearRatio_(config.number("gearRatio")) {}

    void start(double* states) override { std::fill_n(states, std::size(kPmsmStates), 0.0); }

    void outputs(const DeviceCall& call) override {
        const double* x = call.states;
        const double id = x[0];
        const double iq = x[1];
        const double speed = x[2];
        const double angle = x[3];
        const double electrical = polePairs_ * angle;
        // The derivatives that follow at these states take the angle's sine and cosine from here;
        // a major step's second call is at the same angle.
        if (electrical != cachedAngle_) {
            cachedSin_ = std::sin(electrical);
            cachedCos_ = std::cos(electrical);
            cachedAngle_ = electrical;
        }
        const double s = cachedSin_;
        const double c = cachedCos_;
        const double alpha = id * c - iq * s;
        const double beta = id * s + iq * c;
        double* currents = call.outputs[kCurrents];
        currents[0] = alpha;
        currents[1] = -0.5 * alpha + kHalfSqrt3 * beta;
        currents[2] = -0.5 * alpha - kHalfSqrt3 * beta;
        // A stage computes what the blocks of the stages read: in a drive loop only the currents,
        // and the angle's wrapping would cost it as much as the rest.
        if (!call.major && (call.stageOutputs & ~(1u << kCurrents)) == 0) return;
        double wrapped = std::fmod(electrical, kTwoPi);
        if (wrapped < 0.0) wrapped += kTwoPi;
        if (wrapped >= kTwoPi) wrapped = 0.0;   // a tiny negative angle rounds up to 2 pi
        call.outputs[kElectricalAngle][0] = wrapped;
        call.outputs[kAngle][0] = angle / gearRatio_ * kDegreesPerRadian;
        call.outputs[kSpeed][0] = speed / gearRatio_ * kRpmPerRadPerSecond;
        call.outputs[kTorque][0] = torque(id, iq);
        call.outputs[kCurrentsDq][0] = id;
        call.outputs[kCurrentsDq][1] = iq;
        // The account is for the log and the steps' outputs; a solver stage needs what the other
        // blocks read of the machine, and the account would only cost it time.
        if (!call.major) return;

        const Rates rates = ratesAt(call, s, c, sign(speed));
        double* power = call.outputs[kPower];
        power[0] = rates.inputPower;
        power[1] = rates.copperLoss;
        power[2] = rates.frictionLoss;
        power[3] = rates.loadPower;
        power[4] = 1.5 * (ld_ * id * rates.idDot + lq_ * iq * rates.iqDot);
        power[5] = inertia_ * speed * rates.speedDot;
        double* energy = call.outputs[kEnergy];
        energy[0] = x[4];
        energy[1] = x[5];
        energy[2] = x[6];
        energy[3] = x[7];
        energy[4] = 0.75 * (ld_ * id * id + lq_ * iq * iq);
        energy[5] = 0.5 * inertia_ * speed * speed;
    }

    void derivatives(const DeviceCall& call, double* dx) const override {
        // The friction's sign is the speed's at the span's start, held for all its stages: a
        // sign flipping inside a Runge-Kutta step would leave an error of first order there, in
        // the motion and in the energy account alike.
        if (call.time == call.spanStart) frictionSign_ = sign(call.states[2]);
        const double electrical = polePairs_ * call.states[3];
        const bool cached = electrical == cachedAngle_;
        const Rates rates = ratesAt(call, cached ? cachedSin_ : std::sin(electrical), cached ? cachedCos_ : std::cos(electrical),
                                    frictionSign_);
        dx[0] = rates.idDot;
        dx[1] = rates.iqDot;
        dx[2] = rates.speedDot;
        dx[3] = call.states[2];
        dx[4] = rates.inputPower;
        dx[5] = rates.copperLoss;
        dx[6] = rates.frictionLoss;
        dx[7] = rates.loadPower;
    }

private:
    struct Rates {
        double idDot, iqDot, speedDot;
        double inputPower, copperLoss, frictionLoss, loadPower;
    };

    double torque(double id, double iq) const { return 1.5 * polePairs_ * (flux_ * iq + (ld_ - lq_) * id * iq); }

    Rates ratesAt(const DeviceCall& call, double s, double c, double frictionSign) const {
        const double* v = call.inputs[0];
        const double* x = call.states;
        const double id = x[0];
        const double iq = x[1];
        const double speed = x[2];
        // Amplitude-invariant Clarke and Park: a common-mode voltage drops out.
        const double alpha = (2.0 * v[0] - v[1] - v[2]) / 3.0;
        const double beta = (v[1] - v[2]) / kSqrt3;
        const double vd = alpha * c + beta * s;
        const double vq = beta * c - alpha * s;
        const double electricalSpeed = polePairs_ * speed;
        const double friction = viscous_ * speed + coulomb_ * frictionSign;
        const double load = call.inputs[1][0] / gearRatio_;
        Rates rates;
        rates.idDot = (vd - resistance_ * id + electricalSpeed * lq_ * iq) / ld_;
        rates.iqDot = (vq - resistance_ * iq - electricalSpeed * (ld_ * id + flux_)) / lq_;
        rates.speedDot = (torque(id, iq) - load - friction) / inertia_;
        rates.inputPower = 1.5 * (vd * id + vq * iq);
        rates.copperLoss = 1.5 * resistance_ * (id * id + iq * iq);
        rates.frictionLoss = friction * speed;
        rates.loadPower = load * speed;
        return rates;
    }

    double resistance_, ld_, lq_, flux_, polePairs_, inertia_, viscous_, coulomb_, gearRatio_;
    double cachedAngle_ = std::numeric_limits<double>::quiet_NaN();   // NaN equals nothing
    double cachedSin_ = 0.0, cachedCos_ = 0.0;
    mutable double frictionSign_ = 0.0;   // set by the first derivatives of each span
};

// ---- inverter. Duties d in [0, 1] from the references: the common mode that centres them
// between the rails (min-max), and a reference outside the hexagon scaled onto its edge, keeping
// its angle. A leg of duty d conducts its upper switch, in a carrier period [kT, (k + 1)T),
// from (1 - d)T/2 to (1 + d)T/2: the symmetric triangular carrier's crossings.
class Inverter final : public BuiltinDevice {
public:
    explicit Inverter(const BuiltinConfig& config)
        : switched_(config.number("mode") != 0.0), dcFromInput_(config.number("dcVoltageSource") != 0.0),
          dcVoltage_(config.number("dcVoltage")), frequency_(config.number("carrierFrequency")),
          period_(1.0 / frequency_), deadTime_(config.number("deadTime")), onStateDrop_(config.number("onStateDrop")) {}

    void start(double*) override {
        latched_[0] = -1.0;   // no period latched yet
        std::fill(latched_.begin() + 1, latched_.end(), 0.5);
    }

    std::span<double> sampledStates() override { return latched_; }

    void outputs(const DeviceCall& call) override {
        tolerance_ = call.switchTolerance;
        const double* currents = call.inputs[1];
        const double dc = dcFromInput_ ? call.inputs[2][0] : dcVoltage_;
        // The currents' signs (which diode conducts in a dead interval, the on-state drop's
        // direction) are those at the span's start, held for all its stages: a sign flipping
        // inside a Runge-Kutta step would leave an error of first order there.
        if (call.time == call.spanStart) {
            for (int leg = 0; leg < 3; ++leg) currentSigns_[leg] = sign(currents[leg]);
        } else if (switched_ && !dcFromInput_ && !call.major) {
            // Later in a span the legs and the link stand as at its start, and so do the
            // voltages; only the DC-link current follows the phase currents.
            if ((call.stageOutputs & (1u << kDcCurrent)) != 0) {
                const double* states = call.outputs[kLegStates];
                double dcCurrent = 0.0;
                for (int leg = 0; leg < 3; ++leg) dcCurrent += states[leg] * currents[leg];
                call.outputs[kDcCurrent][0] = dcCurrent;
            }
            return;
        }
        double states[3];
        if (switched_) {
            if (call.major) latch(call.time, call.inputs[0], dc);
            const double start = call.spanStart;
            const double k = std::floor((start + tolerance_) / period_);
            const double* duty = dutiesOf(k);
            const double tau = start - k * period_;
            for (int leg = 0; leg < 3; ++leg) states[leg] = legState(duty[leg], tau, currentSigns_[leg]);
        } else {
            double duty[3];
            duties(call.inputs[0], dc, duty);
            for (int leg = 0; leg < 3; ++leg) states[leg] = averagedState(duty[leg], currentSigns_[leg]);
        }
        double pole[3];
        for (int leg = 0; leg < 3; ++leg) pole[leg] = (states[leg] - 0.5) * dc - onStateDrop_ * currentSigns_[leg];
        const double commonMode = (pole[0] + pole[1] + pole[2]) / 3.0;
        double dcCurrent = 0.0;
        for (int leg = 0; leg < 3; ++leg) {
            call.outputs[kVoltages][leg] = pole[leg] - commonMode;
            call.outputs[kLegStates][leg] = states[leg];
            dcCurrent += states[leg] * currents[leg];
        }
        call.outputs[kDcCurrent][0] = dcCurrent;
    }

    // The next edge of any leg in the period of `after`, or the next period's start. The engine
    // asks at every span; a period's edges are sorted once, when its duties are first asked for.
    double nextJump(double after) const override {
        if (!switched_) return kInfinity;
        const double k = std::floor(after / period_);
        const double tau = after - k * period_;
        const double* duty = dutiesOf(k);
        if (k != edgesPeriod_ || !std::equal(duty, duty + 3, edgesDuties_.begin())) sortEdges(k, duty);
        for (int e = 0; e < edgeCount_; ++e) {
            if (edges_[e] > tau) return k * period_ + edges_[e];
        }
        return k * period_ + period_;
    }

private:
    void duties(const double* reference, double dc, double* duty) const {
        if (!(dc > 0.0)) {
            std::fill_n(duty, 3, 0.5);
            return;
        }
        const double highest = std::max({reference[0], reference[1], reference[2]});
        const double lowest = std::min({reference[0], reference[1], reference[2]});
        const double spread = highest - lowest;
        const double scale = spread > dc ? dc / spread : 1.0;
        const double middle = (highest + lowest) * 0.5;
        for (int leg = 0; leg < 3; ++leg) duty[leg] = std::clamp(0.5 + (reference[leg] - middle) * scale / dc, 0.0, 1.0);
    }

    // A period takes the duties of the references at its start. A start on this major step takes
    // the inputs now; one inside the step before took them at that step, as next duties.
    void latch(double t, const double* reference, double dc) {
        const double k = std::floor((t + tolerance_) / period_);
        if (k != latched_[0]) {
            if (t - k * period_ <= tolerance_) {
                duties(reference, dc, &latched_[1]);
            } else {
                std::copy_n(&latched_[4], 3, &latched_[1]);
            }
            latched_[0] = k;
        }
        duties(reference, dc, &latched_[4]);
    }

    // The upper switch's share of a period, as the switched legs give it: dead time takes deadTime
    // from it when the current flows out of the leg (not below 0), and gives it when the current
    // flows in (not beyond the period's end, where a dead interval is cut). A leg at full or no
    // duty does not switch.
    double averagedState(double d, double currentSign) const {
        if (!(d > 0.0 && d < 1.0) || currentSign == 0.0) return d;
        const double share = deadTime_ * frequency_;
        return currentSign > 0.0 ? std::max(d - share, 0.0) : std::min(d + share, (1.0 + d) * 0.5);
    }

    // The edges in a period of these duties below the period's end, in increasing order.
    void sortEdges(double k, const double* duty) const {
        edgesPeriod_ = k;
        std::copy_n(duty, 3, edgesDuties_.begin());
        edgeCount_ = 0;
        for (int leg = 0; leg < 3; ++leg) {
            const double d = duty[leg];
            if (!(d > 0.0 && d < 1.0)) continue;
            const double on = (1.0 - d) * period_ * 0.5;
            const double off = (1.0 + d) * period_ * 0.5;
            for (const double edge : {on, on + deadTime_, off, std::min(off + deadTime_, period_)}) {
                if (edge < period_) edges_[edgeCount_++] = edge;
            }
        }
        std::sort(edges_.begin(), edges_.begin() + edgeCount_);
    }

    const double* dutiesOf(double k) const { return k == latched_[0] ? &latched_[1] : &latched_[4]; }

    // Which switch conducts at `tau` into the period: the upper from its commanded edge on plus
    // the dead time, the lower likewise; in between the current's diode.
    double legState(double d, double tau, double currentSign) const {
        if (!(d > 0.0)) return 0.0;
        if (!(d < 1.0)) return 1.0;
        auto passed = [&](double instant) { return tau + tolerance_ >= instant; };
        const double on = (1.0 - d) * period_ * 0.5;
        const double off = (1.0 + d) * period_ * 0.5;
        const double diode = currentSign > 0.0 ? 0.0 : (currentSign < 0.0 ? 1.0 : 0.5);
        if (!passed(on)) return 0.0;
        if (!passed(on + deadTime_)) return diode;
        if (on + deadTime_ < off && !passed(off)) return 1.0;
        if (!passed(std::min(off + deadTime_, period_))) return diode;
        return 0.0;
    }

    bool switched_;
    bool dcFromInput_;
    double dcVoltage_, frequency_, period_, deadTime_, onStateDrop_;
    double tolerance_ = 0.0;
    double currentSigns_[3] = {0.0, 0.0, 0.0};   // set at each span's start
    // The period latched (its index), its duties, and the duties of the period after it.
    std::array<double, 7> latched_{};
    // The edges of the period nextJump last looked at, and the duties they are of.
    mutable double edgesPeriod_ = std::numeric_limits<double>::quiet_NaN();
    mutable std::array<double, 3> edgesDuties_{};
    mutable std::array<double, 12> edges_{};
    mutable int edgeCount_ = 0;
};

// ---- encoder: counts of a quadrature encoder, sampled; speed over a window of samples.
class Encoder final : public BuiltinDevice {
public:
    explicit Encoder(const BuiltinConfig& config)
        : countsPerRevolution_(4.0 * config.number("lines")), samplePeriod_(config.number("samplePeriod")),
          window_(static_cast<size_t>(config.number("window"))), state_(3 + window_ + 1, 0.0) {}

    void start(double*) override {
        std::fill(state_.begin(), state_.end(), 0.0);
        state_[0] = -1.0;   // no sample yet
    }

    std::span<double> sampledStates() override { return state_; }

    void outputs(const DeviceCall& call) override {
        if (!call.major) return;
        const double k = std::floor((call.time + call.switchTolerance) / samplePeriod_);
        if (k == state_[0]) return;
        state_[0] = k;
        const double counted = std::floor(call.inputs[0][0] / 360.0 * countsPerRevolution_) * 360.0 / countsPerRevolution_;
        double* ring = state_.data() + 3;
        const size_t slots = window_ + 1;
        const size_t head = (static_cast<size_t>(state_[2]) + 1) % slots;
        ring[head] = counted;
        state_[2] = static_cast<double>(head);
        const size_t held = std::min(static_cast<size_t>(state_[1]) + 1, slots);
        state_[1] = static_cast<double>(held);
        // Until the window has filled, the difference spans the samples there are.
        const size_t intervals = held - 1;
        const double oldest = ring[(head + slots - intervals) % slots];
        call.outputs[0][0] = counted;
        call.outputs[1][0] = intervals == 0 ? 0.0 : (counted - oldest) / (static_cast<double>(intervals) * samplePeriod_) / 6.0;
    }

private:
    double countsPerRevolution_;
    double samplePeriod_;
    size_t window_;
    std::vector<double> state_;   // sample index, samples held, head, then the ring of counted angles
};

}  // namespace

std::unique_ptr<BuiltinDevice> makePmsm(const BuiltinConfig& config) { return std::make_unique<Pmsm>(config); }
std::unique_ptr<BuiltinDevice> makeInverter(const BuiltinConfig& config) { return std::make_unique<Inverter>(config); }
std::unique_ptr<BuiltinDevice> makeEncoder(const BuiltinConfig& config) { return std::make_unique<Encoder>(config); }

BuiltinProblem inverterProblem(const BuiltinConfig& config, double stepSize) {
    const double period = 1.0 / config.number("carrierFrequency");
    const bool switched = config.number("mode") != 0.0;
    if (switched && !(period >= kMinStepsPerCarrierPeriod * stepSize)) {
        return {"carrierFrequency", "the carrier period of " + describeNumber(period) + " s spans fewer than " +
                                        describeNumber(kMinStepsPerCarrierPeriod) + " steps of " + describeNumber(stepSize) + " s"};
    }
    const double deadTime = config.number("deadTime");
    if (!(deadTime < period * 0.5)) {
        return {"deadTime", describeNumber(deadTime) + " s is not shorter than half a carrier period (" +
                                describeNumber(period * 0.5) + " s)"};
    }
    return {};
}

BuiltinProblem encoderProblem(const BuiltinConfig& config, double stepSize) {
    const double ratio = config.number("samplePeriod") / stepSize;
    const double steps = std::round(ratio);
    if (steps < 1.0 || std::fabs(ratio - steps) > 1e-9 * ratio) {
        return {"samplePeriod", "must be a whole number of steps of " + describeNumber(stepSize) + " s"};
    }
    return {};
}

}  // namespace qelengine::drive
