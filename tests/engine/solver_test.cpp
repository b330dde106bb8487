#include "host/engine/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <functional>
#include <span>
#include <vector>

namespace qelengine {
namespace {

// x' = f(t, x) held the way the engine holds its blocks: the states and their derivatives live
// in the system, the solver reads and writes them in place.
struct TestSystem {
    std::function<void(double t, const double* x, double* dx)> f;
    std::vector<double> x;
    double t = 0.0;
    std::vector<double> dx = {};
    StateSegment segment = {};

    std::span<const StateSegment> stateSegments() {
        dx.resize(x.size());
        segment = {x.data(), dx.data(), 0, x.size()};
        return {&segment, 1};
    }
    void setStage(double time) { t = time; }
    void derivatives() { f(t, x.data(), dx.data()); }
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

// x' = u - x with u jumping from 0 to 1 between two grid times, at the same share of the step
// for every step size. Integrated in spans that end at the jump (u taken from each span's start,
// as the engine's stages do), Runge-Kutta keeps its fourth order; with plain steps across the
// jump (u at each stage's own time) it drops to the first, whatever its order elsewhere.
TEST(Solver, SpansEndingAtAJumpKeepTheOrder) {
    constexpr double kEnd = 1.0;
    auto error = [&](bool spans, double h) {
        const double kJump = (std::round(0.3 / h) + 0.37) * h;
        const double exact = 1.0 - std::exp(-(kEnd - kJump));
        double inputTime = 0.0;   // the time the input is taken at
        TestSystem lag{[&](double t, const double* x, double* dx) { dx[0] = ((spans ? inputTime : t) >= kJump ? 1.0 : 0.0) - x[0]; },
                       {0.0}};
        const int64_t steps = std::llround(kEnd / h);
        FixedStepSolver solver(Solver::ode4, h, 1);
        for (int64_t n = 0; n < steps; ++n) {
            const double start = static_cast<double>(n) * h;
            const double end = static_cast<double>(n + 1) * h;
            lag.t = start;
            inputTime = start;
            if (spans && start < kJump && kJump < end) {
                solver.span(lag, start, kJump);
                lag.t = kJump;
                inputTime = kJump;
                solver.span(lag, kJump, end);
            } else {
                solver.step(lag, n);
            }
        }
        return std::fabs(lag.x[0] - exact);
    };
    for (double h : {0.02, 0.01}) {
        SCOPED_TRACE(h);
        EXPECT_NEAR(error(true, h) / error(true, h / 2), 16.0, 3.0);
        EXPECT_NEAR(error(false, h) / error(false, h / 2), 2.0, 0.3);
    }
}

// With no state nothing is called.
TEST(Solver, NoStatesNoCalls) {
    int calls = 0;
    TestSystem empty{[&](double, const double*, double*) { ++calls; }, {}};
    FixedStepSolver solver(Solver::ode4, 0.1, 0);
    solver.step(empty, 0);
    EXPECT_EQ(calls, 0);
}

// One ode4 step is x0 + h/6 * (((k1 + 2 k2) + 2 k3) + k4) with the stages at x0 + h/2 k1, x0 + h/2 k2
// and x0 + h k3: bit for bit, the roundings of that expression in that order, which the engine's
// results depend on.
TEST(Solver, OneRungeKuttaStepRoundsLikeTheFormula) {
    const auto f = [](double t, const double* x, double* dx) {
        dx[0] = std::sin(x[1]) + 0.3 * t;
        dx[1] = x[0] * x[1] - 0.7;
    };
    const double h = 0.0123;
    // Many starting points: a sum taken in another order rounds differently at some of them.
    for (int start = 0; start < 64; ++start) {
        const int64_t n = start;
        const std::array<double, 2> x0 = {0.41 + 0.137 * start, -1.3 + 0.071 * start};
        const double tHalf = (static_cast<double>(n) + 0.5) * h;
        const double tNext = static_cast<double>(n + 1) * h;
        double k1[2], k2[2], k3[2], k4[2], stage[2];
        f(static_cast<double>(n) * h, x0.data(), k1);
        for (int i = 0; i < 2; ++i) stage[i] = x0[i] + h * 0.5 * k1[i];
        f(tHalf, stage, k2);
        for (int i = 0; i < 2; ++i) stage[i] = x0[i] + h * 0.5 * k2[i];
        f(tHalf, stage, k3);
        for (int i = 0; i < 2; ++i) stage[i] = x0[i] + h * k3[i];
        f(tNext, stage, k4);

        TestSystem system{f, {x0[0], x0[1]}};
        system.t = static_cast<double>(n) * h;
        FixedStepSolver solver(Solver::ode4, h, 2);
        solver.step(system, n);
        for (int i = 0; i < 2; ++i) {
            const double expected = x0[i] + h / 6.0 * (((k1[i] + 2.0 * k2[i]) + 2.0 * k3[i]) + k4[i]);
            EXPECT_EQ(system.x[static_cast<size_t>(i)], expected) << "start " << start << ", state " << i;
        }
    }
}

// States held in several places, as by several blocks, integrate exactly as the same states held
// in one: each segment's states meet their own derivatives and the solver's vectors at their offset.
TEST(Solver, StatesInSeveralSegmentsIntegrateAsInOne) {
    const auto f = [](double t, const double* x, double* dx) {
        dx[0] = x[1] - 0.2 * x[2];
        dx[1] = -x[0] + t;
        dx[2] = x[0] * x[1];
    };
    struct SplitSystem {
        std::function<void(double, const double*, double*)> f;
        double first[1] = {1.0};
        double rest[2] = {0.5, -0.25};
        double firstDx[1] = {};
        double restDx[2] = {};
        double t = 0.0;
        std::array<StateSegment, 2> segments{};

        std::span<const StateSegment> stateSegments() {
            segments = {StateSegment{first, firstDx, 0, 1}, StateSegment{rest, restDx, 1, 2}};
            return segments;
        }
        void setStage(double time) { t = time; }
        void derivatives() {
            const double x[3] = {first[0], rest[0], rest[1]};
            double dx[3];
            f(t, x, dx);
            firstDx[0] = dx[0];
            restDx[0] = dx[1];
            restDx[1] = dx[2];
        }
    };
    for (Solver method : {Solver::ode4, Solver::ode1}) {
        SCOPED_TRACE(std::string(solverName(method)));
        SplitSystem split{f};
        const std::vector<double> whole = integrate(method, TestSystem{f, {1.0, 0.5, -0.25}}, 0.05, 1.0);
        FixedStepSolver solver(method, 0.05, 3);
        for (int64_t n = 0; n < 20; ++n) {
            split.t = static_cast<double>(n) * 0.05;
            solver.step(split, n);
        }
        EXPECT_EQ(split.first[0], whole[0]);
        EXPECT_EQ(split.rest[0], whole[1]);
        EXPECT_EQ(split.rest[1], whole[2]);
    }
}

}  // namespace
}  // namespace qelengine
