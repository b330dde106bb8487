// Fixed-step explicit solvers for x' = f(t, x): ode1 (Euler) and ode4 (classical Runge-Kutta).
//
// The solver knows nothing of blocks. It integrates a system that holds its own states and
// computes their derivatives; a System provides
//   void getStates(double* x);                 the states at the start of the step
//   void derivatives(double* dx);              the derivatives at the states and time now set
//   void setStage(double t, const double* x);  moves to the states of a stage at time t, whose
//                                              derivatives follow
//   void setStates(const double* x);           the states at the end of the step
// The first derivatives of a step are those at its start, where the caller has already put the
// system. Times are taken from the step index, (n + c) * h, so that no rounding accumulates over
// a run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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

class FixedStepSolver {
public:
    FixedStepSolver(Solver method, double stepSize, size_t numStates)
        : method_(method), h_(stepSize), x0_(numStates), k1_(numStates), k2_(numStates), k3_(numStates),
          k4_(numStates), stage_(numStates) {}

    Solver method() const { return method_; }
    double stepSize() const { return h_; }
    size_t numStates() const { return x0_.size(); }
    // Room for one state vector, for a caller between steps (the stages overwrite it).
    double* scratch() { return stage_.data(); }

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
    template <class System>
    void integrate(System& system, double h, double tHalf, double tNext) {
        const size_t count = x0_.size();
        if (count == 0) return;
        double* x0 = x0_.data();
        double* k1 = k1_.data();
        double* x = stage_.data();
        system.getStates(x0);
        system.derivatives(k1);
        if (method_ == Solver::ode1) {
            for (size_t i = 0; i < count; ++i) x[i] = x0[i] + h * k1[i];
            system.setStates(x);
            return;
        }
        double* k2 = k2_.data();
        double* k3 = k3_.data();
        double* k4 = k4_.data();
        const double halfStep = h * 0.5;
        for (size_t i = 0; i < count; ++i) x[i] = x0[i] + halfStep * k1[i];
        system.setStage(tHalf, x);
        system.derivatives(k2);
        for (size_t i = 0; i < count; ++i) x[i] = x0[i] + halfStep * k2[i];
        system.setStage(tHalf, x);
        system.derivatives(k3);
        for (size_t i = 0; i < count; ++i) x[i] = x0[i] + h * k3[i];
        system.setStage(tNext, x);
        system.derivatives(k4);
        const double sixth = h / 6.0;
        for (size_t i = 0; i < count; ++i) x[i] = x0[i] + sixth * (((k1[i] + 2.0 * k2[i]) + 2.0 * k3[i]) + k4[i]);
        system.setStates(x);
    }

    Solver method_;
    double h_;
    std::vector<double> x0_, k1_, k2_, k3_, k4_, stage_;
};

}  // namespace qelengine
