// The controllers in physical terms (app/reference/controller_physics.h), each figure checked
// against the real plug-ins: the controllers driven alone, and the motors' own plug-ins as the
// instrument that tells what current or voltage a controller's numbers amount to.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "app/reference/controller_physics.h"
#include "app/run/simulation.h"
#include "probe_rig.h"

namespace qelsim::probe {
namespace {

constexpr double kAngle = 0.7;   // electrical angle of the dq probes, rad
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// One controller set up by a test, stepped once with the motor current `motorCurrent` on its
// current input; gives the voltage its current loop then puts on the motor (the q voltage of a
// dq controller).
class Controller {
public:
    explicit Controller(const ControllerPhysics& row) : row_(row) {}

    Controller& set(std::string_view name, double value) {
        settings_.emplace_back(std::string(name), value);
        return *this;
    }
    // The current reference, through the input that carries it.
    Controller& reference(double amperes) {
        return set(row_.speedLoop ? "currentFeedForward" : row_.threePhase ? "qCurrentReference" : "currentReference", amperes);
    }
    // A speed error in rev/s through the measured speed, with the ratio 1.
    Controller& speedError(double revPerSecond) {
        return set("speedScaleNumerator", 1.0).set("speedScaleDenominator", 1.0).set("speedMeasured", -60.0 * revPerSecond);
    }

    double motorVoltage(double motorCurrent) const {
        Rig rig(row_.modelName);
        for (const auto& [name, value] : settings_) rig.set(name, value);
        if (row_.threePhase) {
            double currents[3];
            phasesOf(0.0, motorCurrent, kAngle, currents);
            rig.set("electricalAngle", kAngle).setPhases("phaseCurrents", currents).step();
            double phases[3];
            for (int k = 0; k < 3; ++k) phases[k] = rig["phaseOutputs[" + std::to_string(k) + "]"];
            return motorDqVoltage(phases, kAngle).q;
        }
        rig.set("currentMeasured", motorCurrent).step();
        return motorWindingVoltage(rig["controllerOutput"]);
    }
    // The motor current at which the current loop asks for no voltage: where it settles. The
    // voltage is affine in the current below saturation, so two points find it.
    double settlingCurrent() const {
        const double atZero = motorVoltage(0.0);
        const double atOne = motorVoltage(1.0);
        return atZero / (atZero - atOne);
    }
    // The largest output value with both loops (dq) or the one loop saturated.
    double largestOutput() const {
        Rig rig(row_.modelName);
        for (const auto& [name, value] : settings_) rig.set(name, value);
        if (!row_.threePhase) return std::abs(rig.step()["controllerOutput"]);
        double currents[3];
        phasesOf(3.0, 0.0, kAngle, currents);   // a large d error besides the q error
        rig.set("electricalAngle", kAngle).setPhases("phaseCurrents", currents).step();
        return rig.largestPhaseMagnitude("phaseOutputs");
    }

private:
    const ControllerPhysics& row_;
    std::vector<std::pair<std::string, double>> settings_;
};

void expectClose(double actual, double expected, const char* what) {
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::abs(expected))) << what;
}

TEST(PhysicalTerms, EveryControllerHasARowAndEveryRowABlock) {
    for (const BlockInfo& block : blockCatalog()) {
        const bool controller = block.modelName.find("controller") != std::string_view::npos;
        EXPECT_EQ(findControllerPhysics(block.modelName) != nullptr, controller) << block.modelName;
    }
}

TEST(PhysicalTerms, MotorCurrentPerReferenceAndItsLimit) {
    for (const ControllerPhysics& row : kControllerPhysics) {
        SCOPED_TRACE(row.modelName);
        expectClose(Controller(row).reference(2.0).settlingCurrent(), row.currentPerReference * 2.0,
                    "motor current per ampere of reference");
        // A reference far beyond the limit: only the limit is left.
        Controller limited(row);
        limited.set(row.currentLimitArgument, 0.5);
        if (row.speedLoop) {
            limited.speedError(1000.0);
        } else {
            limited.reference(1000.0);
        }
        expectClose(limited.settlingCurrent(), row.currentLimitPerBase * 0.5, "motor current at the limit");
    }
}

TEST(PhysicalTerms, CurrentLoopGainOnTheMotorsCurrentAndVoltage) {
    for (const ControllerPhysics& row : kControllerPhysics) {
        SCOPED_TRACE(row.modelName);
        const Controller controller = Controller(row).set(row.currentGainArgument, 2.0).reference(1.0);
        const double perAmpere = controller.motorVoltage(0.0) - controller.motorVoltage(1.0);
        expectClose(perAmpere, row.currentLoopGain * 2.0, "volts at the motor per ampere of current error");
        // The integral time keeps its meaning: after that long the integral part equals the proportional one.
        Rig rig(row.modelName);
        rig.set(row.currentGainArgument, 1.0).set(row.integralTimeArgument, 0.002);
        rig.set(row.speedLoop ? "currentFeedForward" : row.threePhase ? "qCurrentReference" : "currentReference", 1.0);
        if (row.threePhase) rig.set("electricalAngle", kAngle);
        const double first = row.threePhase ? rig.step().largestPhaseMagnitude("phaseOutputs") : rig.step()["controllerOutput"];
        rig.step(19);
        const double after = row.threePhase ? rig.step().largestPhaseMagnitude("phaseOutputs") : rig.step()["controllerOutput"];
        expectClose(after, 2.0 * first, "output after one integral time");
    }
}

TEST(PhysicalTerms, SpeedLoopGainInMotorCurrentPerRevPerSecond) {
    for (const ControllerPhysics& row : kControllerPhysics) {
        if (!row.speedLoop) continue;
        SCOPED_TRACE(row.modelName);
        const double current = Controller(row).set("speedGain", 2.0).speedError(1.5).settlingCurrent();
        expectClose(current, row.speedLoopGain * 2.0 * 1.5, "motor current per rev/s of speed error");
    }
}

// The same gain as torque: the motor plug-in turns the settled current into acceleration.
TEST(PhysicalTerms, SpeedLoopGainInMotorTorquePerRadPerSecond) {
    constexpr double kSpeedError = 10.0;   // rad/s
    constexpr double kInertia = 0.5;
    for (const ControllerPhysics& row : kControllerPhysics) {
        if (!row.speedLoop) continue;
        SCOPED_TRACE(row.modelName);
        const double current = Controller(row).set("speedGain", 2.0).speedError(kSpeedError / kTwoPi).settlingCurrent();
        Rig motor(row.threePhase ? "Qel_Lib_motor_dq_sub" : "Qel_Lib_motor_sub");
        motor.set("inertia", kInertia).set("coulombFriction", 0.0).set("viscousFriction", 0.0);
        double torquePerAmpere = 0.0;
        if (row.threePhase) {
            motor.set("fluxLinkage", 0.03).set("polePairs", 4.0).set("iq", current);
            torquePerAmpere = 0.03 * 4.0;
        } else {
            motor.set("motorConstant", 0.07).set("iArm", current);
            torquePerAmpere = 0.07;
        }
        const double torque = motor.step()["dx[omegaM]"] * kInertia;
        expectClose(torque, row.speedLoopGain * 2.0 * torquePerAmpere / kTwoPi * kSpeedError, "N m per rad/s");
    }
}

// The motor's load-side speed read by its own measurement chain through the gear, and handed to a
// speed controller with the ratio set to the same gear: the speed error is the motor's own.
TEST(PhysicalTerms, RatioEqualToTheGearGivesTheMotorsOwnSpeedError) {
    constexpr double kGear = 10.0;
    const double omega = 3.0 * kTwoPi;   // 3 motor rev/s
    double measuredSpeed = 0.0;
    {
        Rig motor("Qel_Lib_motor_dq_sub");
        motor.set("sensorErrorsOn", 0.0).set("gearMotorTurns", kGear).set("gearLoadTurns", 1.0).set("speedFilterTau", 1e-4);
        for (int k = 0; k < 5; ++k) motor.set("omegaM", omega).set("thetaM", omega * k * 1e-4).step();
        measuredSpeed = motor["measuredSpeed"];
    }
    for (const ControllerPhysics& row : kControllerPhysics) {
        if (!row.speedLoop) continue;
        SCOPED_TRACE(row.modelName);
        const double current = Controller(row)
                                   .set("speedGain", 1.0)
                                   .set("speedScaleNumerator", kGear)
                                   .set("speedScaleDenominator", 1.0)
                                   .set("speedMeasured", measuredSpeed)
                                   .settlingCurrent();
        EXPECT_NEAR(current, -row.speedLoopGain * 3.0, 1e-6) << "the motor's -3 rev/s, not the load's";
    }
}

double defaultOf(std::string_view model, std::string_view argument) {
    for (const ArgumentInfo& a : findBlock(model)->arguments)
        if (a.name == argument) return a.defaultValue;
    ADD_FAILURE() << model << " has no argument " << argument;
    return 0.0;
}

// The reference says the defaults pair the motor's gear with the controller's ratio (and, in the
// dq current controller, with couplingFactorC).
TEST(PhysicalTerms, DefaultsPairTheMotorsGearWithTheRatio) {
    for (const ControllerPhysics& row : kControllerPhysics) {
        SCOPED_TRACE(row.modelName);
        const std::string_view motor = row.threePhase ? "Qel_Lib_motor_dq_sub" : "Qel_Lib_motor_sub";
        const double gear = defaultOf(motor, "gearMotorTurns") / defaultOf(motor, "gearLoadTurns");
        EXPECT_EQ(gear, 5.0);
        if (row.speedLoop) {
            EXPECT_EQ(defaultOf(row.modelName, "speedScaleNumerator") / defaultOf(row.modelName, "speedScaleDenominator"), gear);
        } else if (row.threePhase) {
            EXPECT_EQ(defaultOf(row.modelName, "couplingFactorC") / defaultOf(row.modelName, "couplingDivisor"), gear);
        }
    }
}

TEST(PhysicalTerms, OneDegreeOfPositionErrorAsksForASpeed) {
    for (const ControllerPhysics& row : kControllerPhysics) {
        if (!row.positionLoop) continue;
        SCOPED_TRACE(row.modelName);
        const auto geared = [&] {
            return Controller(row).set("speedGain", 1.0).set("positionGain", 12.0).set("speedScaleNumerator", 5.0).set("speedScaleDenominator", 1.0);
        };
        const double fromPosition = geared().set("positionReference", 1.0).settlingCurrent();
        const double fromSpeed = geared().set("speedMeasured", -12.0 * row.rpmPerDegree).settlingCurrent();
        EXPECT_NE(fromPosition, 0.0);
        expectClose(fromPosition, fromSpeed, "one degree against positionGain x rpmPerDegree rev/min");
    }
}

TEST(PhysicalTerms, VoltageLimitsAndTheDcLink) {
    constexpr double kDcLink = 540.0;
    for (const ControllerPhysics& row : kControllerPhysics) {
        SCOPED_TRACE(row.modelName);
        const double base = kDcLink / row.dcLinkPerBase;
        Controller saturated(row);
        saturated.set(row.outputLimitArgument, base).set(row.currentGainArgument, 1e6).reference(1.0);
        expectClose(saturated.motorVoltage(0.0), row.loopVoltageLimit * base, "one loop's voltage at the motor");
        const double largest = saturated.largestOutput();
        expectClose(largest, row.outputRange * base, "the output range");
        // A three-phase inverter spans +-Vdc/2 about the midpoint in each phase, a full bridge +-Vdc.
        expectClose(largest, row.threePhase ? kDcLink / 2.0 : kDcLink, "the DC link");
    }
}

// The decoupling term as the table writes it, against the d voltage the motor sees.
TEST(PhysicalTerms, DecouplingTermAndItsConstant) {
    for (const ControllerPhysics& row : kControllerPhysics) {
        if (!row.threePhase) continue;
        SCOPED_TRACE(row.modelName);
        Rig rig(row.modelName);
        rig.set("electricalAngle", kAngle).set("couplingFactorA", 1.5).set("couplingFactorB", 0.8);
        double speedTerm = 0.0;
        double reference = 0.0;
        if (row.speedLoop) {
            // 600 rev/min measured, ratio 2; a speed error of 2 rev/s with speedGain 1.
            rig.set("speedScaleNumerator", 2.0).set("speedScaleDenominator", 1.0).set("speedGain", 1.0).set("speedMeasured", 600.0);
            rig.set(row.positionLoop ? "speedFeedForward" : "speedReference", row.positionLoop ? 1320.0 : 660.0);
            speedTerm = 600.0 * 2.0 * 2.0;
            reference = row.speedLoopGain / row.currentPerReference * 2.0;
        } else {
            rig.set("speedInput", 600.0).set("couplingFactorC", 3.0).set("couplingDivisor", 2.0).set("qCurrentReference", 1.25);
            speedTerm = 600.0 * 3.0 / 2.0;
            reference = 1.25;
        }
        rig.step();
        double phases[3];
        for (int k = 0; k < 3; ++k) phases[k] = rig["phaseOutputs[" + std::to_string(k) + "]"];
        const double w = -motorDqVoltage(phases, kAngle).d / row.outputGain;
        expectClose(w, speedTerm * 1.5 * 0.8 * reference * row.decouplingConstant, "the decoupling term");
    }
}

struct DecouplingMotor {
    const char* name;
    double inductance;
    double polePairs;
    double gear;
    bool defaults;   // the controller's default coupling factors, not ones from the rule
};

// The rule of the table applied to a motor, fed through the controller into the motor with its q
// current where the loop settles: the d current stops changing, whatever the speed.
TEST(PhysicalTerms, DecouplingRuleCancelsTheMotorsCrossCoupling) {
    for (const DecouplingMotor& motor : {DecouplingMotor{"the default motor with the default factors", 0.0012, 4.0, 5.0, true},
                                         DecouplingMotor{"2.2 kW, 36 mH, 4 pole pairs, 10:1", 0.036, 4.0, 10.0, false}}) {
        for (const ControllerPhysics& row : kControllerPhysics) {
            if (!row.threePhase) continue;
            SCOPED_TRACE(std::string(row.modelName) + " on " + motor.name);
            const double loadSpeed = 300.0;   // rev/min
            double reference = 0.0;
            double phases[3];
            {
                Rig controller(row.modelName);
                controller.set("electricalAngle", kAngle);
                double factorB = row.decouplingMatch * motor.inductance * motor.polePairs;
                if (row.speedLoop) {
                    // A speed error of 1 rev/s at the motor, with speedGain 1 and the ratio equal to the gear.
                    controller.set("speedScaleNumerator", motor.gear).set("speedScaleDenominator", 1.0).set("speedGain", 1.0);
                    controller.set("speedMeasured", loadSpeed).set("speedIntegralTime", 1e9);
                    const double reach = loadSpeed + 60.0 / motor.gear;
                    controller.set(row.positionLoop ? "speedFeedForward" : "speedReference", row.positionLoop ? reach * motor.gear : reach);
                    reference = row.speedLoopGain / row.currentPerReference * 1.0;
                    factorB = factorB / motor.gear;
                } else {
                    controller.set("speedInput", loadSpeed).set("couplingFactorC", motor.gear).set("couplingDivisor", 1.0);
                    reference = 1.0;
                    controller.set("qCurrentReference", reference);
                    factorB = factorB * motor.gear / motor.gear;   // couplingFactorC carries the gear
                }
                if (!motor.defaults) controller.set("couplingFactorA", 1.0).set("couplingFactorB", factorB);
                double currents[3];
                phasesOf(0.0, row.currentPerReference * reference, kAngle, currents);
                controller.setPhases("phaseCurrents", currents).step();
                for (int k = 0; k < 3; ++k) phases[k] = controller["phaseOutputs[" + std::to_string(k) + "]"];
            }
            const double iq = row.currentPerReference * reference;
            const double omegaM = loadSpeed * motor.gear * kTwoPi / 60.0;
            Rig plant("Qel_Lib_motor_dq_sub");
            plant.set("inductance", motor.inductance).set("polePairs", motor.polePairs).set("gearMotorTurns", motor.gear);
            plant.set("gearLoadTurns", 1.0).set("thetaM", kAngle / motor.polePairs).set("iq", iq).set("omegaM", omegaM);
            plant.setPhases("phaseVoltage", phases).step();
            // Uncancelled, the d current would change at iq x omegaE / (2 pi) A/s.
            const double uncancelled = iq * omegaM * motor.polePairs / kTwoPi;
            EXPECT_NEAR(plant["dx[id]"] / uncancelled, 0.0, 1e-9);
        }
    }
}

// The q loop of the dq current controller closed over the dq motor, as the shipped scenario wires
// it: the motor's q current settles at currentPerReference x the reference.
TEST(PhysicalTerms, ClosedCurrentLoopSettlesAtTheStatedCurrent) {
    const ControllerPhysics& row = *findControllerPhysics("Qel_Lib_wexa_current_controller_dq_sub");
    run::SimulationOptions options;
    options.pluginDir = pluginDir();
    options.overrides.stopTime = 0.045;   // before the scenario's load step
    // Held nearly still: a motor that speeds up brings a growing back-EMF, which a PI loop follows
    // with a constant lag.
    options.settings = {run::parseSetting("motor.inertia=1000")};
    run::Simulation simulation(run::loadScenarioFile(std::filesystem::path(QEL_TEST_SCENARIO_DIR) / "dq_current_loop.json"), options);
    simulation.run();
    const std::vector<double> reference = simulation.signal("qCurrentReference.out");
    const std::vector<double> iq = simulation.signal("currentsDq.out[1]");
    ASSERT_GT(iq.size(), 50u);
    double mean = 0.0;
    for (std::size_t k = iq.size() - 50; k < iq.size(); ++k) mean += iq[k] / 50.0;
    // Measured currents are quantised to 0.01 A.
    EXPECT_NEAR(mean, row.currentPerReference * reference.back(), 0.01);
}

}  // namespace
}  // namespace qelsim::probe
