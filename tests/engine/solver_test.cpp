#include "host/engine/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace qelengine {
namespace {

// x' = f(t, x) held the way the engine holds its blocks: the states live in the system, the
// solver only reads and writes them.
struct TestSystem {
    std::function<void(double t, const double* x, double* dx)> f;
    std::vector<double> x;
    double t = 0.0;

    void getStates(double* into) const { std::copy(x.begin(), x.end(), into); }
    void setStates(const double* from) { x.assign(from, from + x.size()); }
    void setStage(double time, const double* from) {
        setStates(from);
        t = time;
    }
    void derivatives(double* dx) const { f(t, x.data(), dx); }
};

// Integrates from 0 to `end` in steps of `h`; the caller sets the time of each step's start.
std::vector<double> integrate(Solver method, TestSystem system, double h, double end) {
    const int64_t steps = std::llround(end / h);
    FixedStepSolver solver(method, h, system.x.size());
    for (int64_t n = 0; n < steps; ++n) {
        system.t = static_cast<double>(n) * h;
        solver.step(system, n);
    }
    return system.x;
}

// Damped oscillator x'' = -x - 0.5 x' from x = 1, x' = 0, against its exact solution at t = 1.
TestSystem oscillator() {
    return {[](double, const double* x, double* dx) {
                dx[0] = x[1];
                dx[1] = -x[0] - 0.5 * x[1];
            },
            {1.0, 0.0}};
}

double oscillatorError(Solver method, double h) {
    const double t = 1.0;
    const double w = std::sqrt(1.0 - 0.0625);
    const double exact = std::exp(-0.25 * t) * (std::cos(w * t) + 0.25 / w * std::sin(w * t));
    return std::fabs(integrate(method, oscillator(), h, t)[0] - exact);
}

// Halving the step divides the error by 2^order: about 2 for Euler, about 16 for Runge-Kutta.
TEST(Solver, OrdersOfConvergence) {
    const struct {
        Solver method;
        double ratio;
    } cases[] = {{Solver::ode1, 2.0}, {Solver::ode4, 16.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(solverName(c.method)));
        for (double h : {0.02, 0.01}) {
            const double ratio = oscillatorError(c.method, h) / oscillatorError(c.method, h / 2);
            EXPECT_NEAR(ratio, c.ratio, 0.1 * c.ratio) << "h " << h;
        }
    }
}

// x' = 3 t^2: the stages must see their own times. Runge-Kutta is then Simpson's rule, exact for
// a cubic; Euler sums the left ends.
TEST(Solver, StagesSeeTheirTimes) {
    const TestSystem cubic{[](double t, const double*, double* dx) { dx[0] = 3.0 * t * t; }, {0.0}};
    const double h = 0.125;   // exact in binary, so only the method's error is left
    EXPECT_DOUBLE_EQ(integrate(Solver::ode4, cubic, h, 1.0)[0], 1.0);
    double euler = 0.0;
    for (int n = 0; n < 8; ++n) euler += h * 3.0 * (n * h) * (n * h);
    EXPECT_DOUBLE_EQ(integrate(Solver::ode1, cubic, h, 1.0)[0], euler);
}

// With no state nothing is called.
TEST(Solver, NoStatesNoCalls) {
    int calls = 0;
    TestSystem empty{[&](double, const double*, double*) { ++calls; }, {}};
    FixedStepSolver solver(Solver::ode4, 0.1, 0);
    solver.step(empty, 0);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace qelengine
