#include "app/common/argument_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/common/argument_text.h"
#include "app/common/block_catalog.h"

namespace qelsim {
namespace {

const BlockInfo& motor() { return *findBlock("Qel_Lib_motor_dq_sub"); }

TEST(ArgumentCheck, EveryDefaultPassesItsOwnCheck) {
    for (const BlockInfo& block : blockCatalog()) {
        SCOPED_TRACE(std::string(block.modelName));
        std::vector<std::vector<double>> defaults;
        std::vector<ArgumentValue> values;
        for (const ArgumentInfo& argument : block.arguments) {
            defaults.emplace_back();
            for (int k = 0; k < argument.width; ++k) defaults.back().push_back(argument.defaultAt(k));
        }
        for (std::size_t k = 0; k < block.arguments.size(); ++k) values.push_back({block.arguments[k].name, defaults[k]});
        EXPECT_TRUE(checkArguments("b", block, values).empty());
    }
}

TEST(ArgumentCheck, ReportsEveryProblemOnceWithBlockArgumentValueAndRule) {
    const double zero[] = {0.0};
    const double negative[] = {-1.0};
    const double nan[] = {std::nan("")};
    const double infinite[] = {std::numeric_limits<double>::infinity()};
    const double two[] = {1.0, 2.0};
    const double fine[] = {0.95};
    std::vector<double> table(120, 0.0);
    table[7] = std::nan("");
    const ArgumentValue values[] = {
        {"inertia", zero},          {"inductance", negative}, {"resistance", nan},      {"polePairs", infinite},
        {"gearEfficiency", two},    {"gearEfficency", fine},  {"angleErrorTable", table}, {"gearEfficiency", fine},
    };
    const std::vector<ArgumentProblem> problems = checkArguments("motor", motor(), values);
    std::vector<std::string> lines;
    for (const ArgumentProblem& problem : problems) lines.push_back(problemText(problem));
    const std::vector<std::string> expected = {
        "motor.inertia = 0: must be > 0",
        "motor.inductance = -1: must be > 0",
        "motor.resistance = nan: must be a finite number",
        "motor.polePairs = inf: must be a finite number",
        "motor.gearEfficiency = 2 values: must have 1 value",
        "motor.gearEfficency: unknown argument of Qel_Lib_motor_dq_sub; did you mean gearEfficiency?",
        "motor.angleErrorTable[7] = nan: must be a finite number",
    };
    EXPECT_EQ(lines, expected);
}

TEST(ArgumentCheck, RangeBoundsAreExactlyAsDescribed) {
    struct Case {
        const char* argument;
        double value;
        bool accepted;
    };
    const Case cases[] = {
        {"gearEfficiency", 1.0, true},       {"gearEfficiency", 0.0, false},
        {"gearEfficiency", 1.0000000000000002, false},
        {"speedFilterTau", 5e-05, true},     {"speedFilterTau", 4.9999999999999996e-05, false},
        {"resistance", 0.0, true},           {"resistance", -0.0, true},
        {"sensorSelect", -7.5, true},        {"inertia", 4.9406564584124654e-324, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.argument) + " = " + numberText(c.value));
        const double value[] = {c.value};
        const ArgumentValue given[] = {{c.argument, value}};
        EXPECT_EQ(checkArguments("motor", motor(), given).empty(), c.accepted);
    }
}

TEST(ArgumentCheck, SuggestsTheClosestNameOnlyWhenItIsClose) {
    struct Case {
        const char* given;
        const char* suggestion;
    };
    const Case cases[] = {
        {"intertia", "inertia"},        {"Inertia", "inertia"},         {"interia", "inertia"},
        {"polepairs", "polePairs"},     {"fluxLinkge", "fluxLinkage"},  {"speed", ""},
        {"temperature", ""},            {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(closestName(c.given, motor().arguments), c.suggestion);
    }
}

TEST(ArgumentText, RulesAndDefaultsReadAsWritten) {
    EXPECT_EQ(rangeText(qeldesc::kAnyValue), "any value");
    EXPECT_EQ(rangeText(qeldesc::kPositive), "> 0");
    EXPECT_EQ(rangeText(qeldesc::kNonNegative), ">= 0");
    EXPECT_EQ(rangeText(qeldesc::halfOpenRange(0.0, 1.0)), "in (0, 1]");
    EXPECT_EQ(numberText(0.0002), "0.0002");
    EXPECT_EQ(numberText(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(defaultText(motor().arguments[11]), "120 values from -0.03942 to 0.02615");
}

}  // namespace
}  // namespace qelsim
