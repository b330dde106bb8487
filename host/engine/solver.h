// Fixed-step explicit solvers for x' = f(t, x): ode1 (Euler) and ode4 (classical Runge-Kutta).
//
// The solver knows nothing of blocks. It integrates a system that holds its own states and
// computes their derivatives in place; a System provides
//   std::span<const StateSegment> stateSegments();  where its states and their derivatives live
//   void derivatives();                  the derivatives at the states and time now set
//   void setStage(double t);             the states of a stage at time t are in place: computes
//                                        what their derivatives need
// The solver writes each stage's states straight into the system's own and reads the derivatives
// where the system computed them: nothing is copied back and forth between calls. The first
// derivatives of a step are those at its start, where the caller has already put the system.
// Times are taken from the step index, (n + c) * h, so that no rounding accumulates over a run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qelengine {

enum class Solver { ode4, ode1 };

// Every solver with its name, the default first: the one list that names them.
struct SolverName {
    Solver solver;
    std::string_view name;
};
inline constexpr std::array kSolverNames = {SolverName{Solver::ode4, "ode4"}, SolverName{Solver::ode1, "ode1"}};

constexpr std::string_view solverName(Solver solver) {
    for (const SolverName& entry : kSolverNames) {
        if (entry.solver == solver) return entry.name;
    }
    return "unknown solver";
}

constexpr std::optional<Solver> solverNamed(std::string_view name) {
    for (const SolverName& entry : kSolverNames) {
        if (entry.name == name) return entry.solver;
    }
    return std::nullopt;
}

// A run of a system's states: `count` values at `states`, their derivatives at `derivatives`,
// at `offset` in the solver's own vectors.
struct StateSegment {
    double* states;
    const double* derivatives;
    size_t offset;
    size_t count;
};

class FixedStepSolver {
public:
    FixedStepSolver(Solver method, double stepSize, size_t numStates)
        : method_(method), h_(stepSize), x0_(numStates), sum_(numStates) {}

    Solver method() const { return method_; }
    double stepSize() const { return h_; }
    size_t numStates() const { return x0_.size(); }

    // Integrates the system from step n (time n * h) to step n + 1.
    template <class System>
    void step(System& system, int64_t n) {
        const double h = h_;
        integrate(system, h, (static_cast<double>(n) + 0.5) * h, static_cast<double>(n + 1) * h);
    }

    // Integrates the system over part of a step, from t0 to t1, where the system already stands
    // at t0: a span between two instants where an input jumps.
    template <class System>
    void span(System& system, double t0, double t1) {
        const double h = t1 - t0;
        integrate(system, h, t0 + h * 0.5, t1);
    }

private:
    // ode4 ends with x0 + h/6 * (((k1 + 2 k2) + 2 k3) + k4). The sum is kept as it grows, one
    // stage at a time and in that order, so that each stage's derivatives are read once where
    // they lie; the roundings are those of the whole expression.
    template <class System>
    void integrate(System& system, double h, double tHalf, double tNext) {
        if (x0_.empty()) return;
        const std::span<const StateSegment> segments = system.stateSegments();
        double* x0 = x0_.data();
        double* sum = sum_.data();
        for (const StateSegment& s : segments) {
            for (size_t i = 0; i < s.count; ++i) x0[s.offset + i] = s.states[i];
        }
        system.derivatives();
        if (method_ == Solver::ode1) {
            for (const StateSegment& s : segments) {
                for (size_t i = 0; i < s.count; ++i) s.states[i] = x0[s.offset + i] + h * s.derivatives[i];
            }
            return;
        }
        const double halfStep = h * 0.5;
        for (const StateSegment& s : segments) {
            for (size_t i = 0; i < s.count; ++i) {
                sum[s.offset + i] = s.derivatives[i];
                s.states[i] = x0[s.offset + i] + halfStep * s.derivatives[i];
            }
        }
        system.setStage(tHalf);
        system.derivatives();
        for (const StateSegment& s : segments) {
            for (size_t i = 0; i < s.count; ++i) {
                sum[s.offset + i] = sum[s.offset + i] + 2.0 * s.derivatives[i];
                s.states[i] = x0[s.offset + i] + halfStep * s.derivatives[i];
            }
        }
        system.setStage(tHalf);
        system.derivatives();
        for (const StateSegment& s : segments) {
            for (size_t i = 0; i < s.count; ++i) {
                sum[s.offset + i] = sum[s.offset + i] + 2.0 * s.derivatives[i];
                s.states[i] = x0[s.offset + i] + h * s.derivatives[i];
            }
        }
        system.setStage(tNext);
        system.derivatives();
        const double sixth = h / 6.0;
        for (const StateSegment& s : segments) {
            for (size_t i = 0; i < s.count; ++i) s.states[i] = x0[s.offset + i] + sixth * (sum[s.offset + i] + s.derivatives[i]);
        }
    }

    Solver method_;
    double h_;
    std::vector<double> x0_;    // the states at the start of the step
    std::vector<double> sum_;   // ode4's weighted sum of the stages' derivatives so far
};

}  // namespace qelengine
