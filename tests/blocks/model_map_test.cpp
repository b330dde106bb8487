// The signal and state map each block hands the host at start-up: the per-instance record with
// its address, system-ran and system-task tables, and the model's constant tables.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/model_map.h"
#include "tests/blocks/block_facts.h"

namespace {

using qeltest::BlockUnderTest;

// Expected facts for one row of the state table. A row is either a continuous-state slot or an
// rtdw member. The index fields are compared one for one with the static entry. dataTypeIndex 0 is
// the double entry of the data-type table, and hierarchyIndex -1 means the row has no hierarchy
// entry.
struct StateFacts {
    bool continuous;
    int index;               // rtdw member or continuous state
    int dataTypeIndex = 0;
    int sampleTimeIndex = 0;
    int hierarchyIndex = -1;
    int elementIndex = 0;
};

// One block's expected map. The states are listed in table order, which need not follow member
// order. numSystems is the length of both the system-ran table and the system-task table.
// limitGroup marks maps that carry the boolean data type and the three-entry limit hierarchy.
struct MapFacts {
    const char* model;
    std::vector<StateFacts> states;
    std::vector<std::pair<double, int>> sampleTimes;   // period, task index
    int numSystems;
    bool limitGroup;
    int taskRate;        // the model rate whose global task id fills entries 1 .. n-2
    int lastTaskRate;    // the rate of entry n-1
};

// A double-typed discrete state held in rtdw member index, with no hierarchy entry. The plants
// pass sample-time index 1, their 1e-4 s rate, because index 0 is their continuous rate.
StateFacts member(int index, int sampleTimeIndex = 0) { return {false, index, 0, sampleTimeIndex}; }
// A boolean state (data type 1) at element `element` of hierarchy entry 0. For example, flag(3, 1)
// reads member 3 and expects hierarchyIndex 0 and elementIndex 1.
StateFacts flag(int index, int element) { return {false, index, 1, 0, 0, element}; }
// A continuous state: its address is slot index of the continuous-state vector, and its entry's
// contStateStart must equal that same index.
StateFacts x(int index) { return {true, index}; }

// The table is built once as a function-local static and shared by every call. The controller rows
// list member 1 before member 0, so the expected order is taken from the model's table and not
// sorted.
const std::vector<MapFacts>& allMaps() {
    static const std::vector<MapFacts> maps = {
        {"Qel_Lib_wexa_current_controller_sub", {member(0)}, {{1e-4, 1}}, 9, false, 1, 0},
        {"Qel_Lib_wexa_current_controller_dq_sub", {member(0), member(1)}, {{1e-4, 0}}, 15, false, 0, 0},
        {"Qel_Lib_wexa_velocity_controller_sub", {member(1), member(0), flag(2, 0), flag(3, 1)}, {{1e-4, 1}}, 14, true,
         1, 0},
        {"Qel_Lib_wexa_position_controller_sub", {member(1), member(0), flag(2, 0), flag(3, 1)}, {{1e-4, 1}}, 14, true,
         1, 0},
        {"Qel_Lib_wexa_velocity_controller_dq_sub", {member(1), member(2), member(0), flag(3, 0), flag(4, 1)},
         {{1e-4, 1}}, 20, true, 1, 0},
        {"Qel_Lib_wexa_position_controller_dq_sub", {member(1), member(2), member(0), flag(3, 0), flag(4, 1)},
         {{1e-4, 0}}, 20, true, 0, 0},
        {"Qel_Lib_motor_sub",
         {x(0), x(1), x(2), member(4, 1), member(5, 1), member(0, 1), member(6, 1), member(3, 1), member(1, 1),
          member(2, 1)},
         {{0.0, 0}, {1e-4, 2}}, 5, false, 0, 0},
        {"Qel_Lib_motor_dq_sub",
         {x(0), x(3), member(4, 1), member(5, 1), member(0, 1), member(6, 1), x(2), x(1), member(3, 1), member(1, 1),
          member(2, 1)},
         {{0.0, 0}, {1e-4, 2}}, 5, false, 0, 0},
    };
    return maps;
}

// Turns null into "(null)" so that a missing string fails as a readable string comparison and is
// never dereferenced. A null pointer and "" still compare unequal.
std::string textOf(const char* text) { return text != nullptr ? text : "(null)"; }

TEST(ModelMap, EveryBlocksMapMatchesItsModel) {
    // Only the address of this variable matters: the first system-ran entry must point at it.
    int context = 0;
    for (const MapFacts& map : allMaps()) {
        SCOPED_TRACE(map.model);
        qelhost::HostOptions host;
        host.context = &context;
        // Expected back as the first entry of the system-task table.
        host.contextTid = 5;
        BlockUnderTest unit(map.model, host);
        // The model map is read only after start; every check below relies on start having filled
        // it.
        unit.start();
        const qeltest::BlockFacts& facts = unit.facts;
        const ModelMapInfo* info = unit.host.modelMap();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->version, 1);
        EXPECT_EQ(info->path, nullptr);
        EXPECT_EQ(info->fullPath, nullptr);
        EXPECT_EQ(info->childMaps, nullptr);
        EXPECT_EQ(info->numChildMaps, 0);
        EXPECT_EQ(info->contStateStart, 0);
        ASSERT_NE(info->varDimsTable, nullptr);
        EXPECT_EQ(info->varDimsTable[0], nullptr);

        // Address table: each state's storage in the work record or the continuous-state vector.
        std::byte* record = unit.block.workRecord().data();
        // The test expects the rtdw members to follow the rtb bytes back to back in declaration
        // order, so each offset is a running sum. For example, rtbBytes 16 with members of 8 and 4
        // bytes gives offsets 16 and 24.
        std::vector<size_t> memberOffsets;
        size_t offset = static_cast<size_t>(facts.rtbBytes);
        for (int bytes : facts.rtdwMemberBytes) {
            memberOffsets.push_back(offset);
            offset += static_cast<size_t>(bytes);
        }
        const ModelMapStatic& constant = *info->staticMap;
        // Asserted rather than expected, because the loop below indexes both the address table and
        // the entry table by the expected count.
        ASSERT_EQ(constant.numStates, map.states.size());
        for (size_t i = 0; i < map.states.size(); ++i) {
            SCOPED_TRACE(i);
            const StateFacts& state = map.states[i];
            // A continuous state must point into the block's continuous-state vector, and any
            // other state into the work record at its member's offset.
            const void* address = state.continuous ? static_cast<const void*>(&unit.block.contStates()[state.index])
                                                   : static_cast<const void*>(record + memberOffsets[state.index]);
            EXPECT_EQ(info->addressTable[i], address);
            EXPECT_EQ(info->perStateTable[i], nullptr);

            const ModelMapStateEntry& entry = constant.states[i];
            // Each entry names its own slot of the address table, so entry i uses address i.
            EXPECT_EQ(entry.addressIndex, i);
            // Discrete entries carry -1 here; continuous ones carry their slot in the
            // continuous-state vector.
            EXPECT_EQ(entry.contStateStart, state.continuous ? state.index : -1);
            EXPECT_EQ(textOf(entry.blockPath), "Block_in_protected_model");
            EXPECT_EQ(textOf(entry.stateName), state.continuous ? "" : "DSTATE");
            EXPECT_EQ(textOf(entry.pathAlias), "");
            EXPECT_EQ(entry.workIndex, 0);
            EXPECT_EQ(entry.dataTypeIndex, state.dataTypeIndex);
            EXPECT_EQ(entry.dimensionIndex, 0);
            EXPECT_EQ(entry.fixedPointIndex, 0);
            EXPECT_EQ(entry.sampleTimeIndex, state.sampleTimeIndex);
            EXPECT_EQ(entry.continuous, state.continuous ? 1 : 0);
            EXPECT_EQ(entry.hierarchyIndex, state.hierarchyIndex);
            EXPECT_EQ(entry.elementIndex, static_cast<uint32_t>(state.elementIndex));
        }
        // A reader walking the table stops at the terminating entry.
        const ModelMapStateEntry& end = constant.states[map.states.size()];
        EXPECT_EQ(end.addressIndex, 0u);
        EXPECT_EQ(end.contStateStart, -1);
        EXPECT_EQ(end.blockPath, nullptr);
        EXPECT_EQ(end.stateName, nullptr);
        EXPECT_EQ(end.pathAlias, nullptr);
        EXPECT_EQ(end.dataTypeIndex + end.sampleTimeIndex + end.continuous + end.workIndex, 0);
        EXPECT_EQ(end.hierarchyIndex, -1);
        EXPECT_EQ(end.elementIndex, 0u);

        // Period and offset are held through pointers, so each is dereferenced. Only as many rates
        // as the expectation lists are checked.
        for (size_t k = 0; k < map.sampleTimes.size(); ++k) {
            EXPECT_EQ(*constant.sampleTimes[k].period, map.sampleTimes[k].first);
            EXPECT_EQ(*constant.sampleTimes[k].offset, 0.0);
            EXPECT_EQ(constant.sampleTimes[k].taskIndex, map.sampleTimes[k].second);
            EXPECT_EQ(constant.sampleTimes[k].samplingMode, 0);
        }
        // The four checksum words are copied into vectors so that a mismatch prints all four at
        // once.
        EXPECT_EQ(std::vector<uint32_t>(constant.checksum, constant.checksum + 4),
                  std::vector<uint32_t>(facts.mapChecksum.begin(), facts.mapChecksum.end()));
        EXPECT_EQ(textOf(constant.targetType), "float");
        // All five signal and parameter counts must be zero; they are checked as one sum.
        EXPECT_EQ(constant.numSignals + constant.numRootInputs + constant.numRootOutputs +
                      constant.numBlockParameters + constant.numModelParameters,
                  0u);
        EXPECT_EQ(textOf(constant.dataTypes[0].nativeName), "double");
        EXPECT_EQ(textOf(constant.dataTypes[0].platformName), "real_T");
        EXPECT_EQ(constant.dataTypes[0].size, 8);
        EXPECT_EQ(constant.dataTypes[0].typeId, 0);
        // Only maps with flag states need the boolean type, and it sits at index 1, matching the
        // dataTypeIndex that flag() sets.
        if (map.limitGroup) {
            EXPECT_EQ(textOf(constant.dataTypes[1].nativeName), "unsigned char");
            EXPECT_EQ(textOf(constant.dataTypes[1].platformName), "boolean_T");
            EXPECT_EQ(constant.dataTypes[1].size, 1);
            EXPECT_EQ(constant.dataTypes[1].typeId, 8);
        }
        EXPECT_EQ(constant.dimensions[0].orientation, 0);
        EXPECT_EQ(constant.dimensions[0].numDims, 2);
        EXPECT_EQ(constant.dimensionArray[0], 1u);
        EXPECT_EQ(constant.dimensionArray[1], 1u);
        EXPECT_EQ(constant.fixedPoints[0].scalingCode, 2);
        EXPECT_EQ(constant.fixed0, 0u);
        EXPECT_EQ(constant.fixed1, 1u);
        EXPECT_NE(constant.emptyTable, nullptr);
        EXPECT_EQ(constant.fixed2, 0u);
        EXPECT_EQ(constant.fixedMinusOne, -1);
        EXPECT_EQ(constant.fixed3, 0u);

        const ModelMapInstanceInfo& instanceInfo = *constant.instanceInfo;
        ASSERT_EQ(instanceInfo.numSystems, static_cast<uint64_t>(map.numSystems));
        for (int s = 0; s < map.numSystems; ++s) EXPECT_EQ(instanceInfo.systemRanFlags[s], 0);
        EXPECT_EQ(textOf(instanceInfo.context->emptyText), "");
        // For limit maps, entry 0 is an unnamed root with two children. It reaches them through
        // childIndices starting at firstChild 0, which gives entries 1 and 2.
        EXPECT_EQ(instanceInfo.numHierarchyEntries, map.limitGroup ? 3u : 0u);
        if (map.limitGroup) {
            EXPECT_EQ(textOf(instanceInfo.hierarchy[0].name), "");
            EXPECT_EQ(instanceInfo.hierarchy[0].numChildren, 2);
            EXPECT_EQ(instanceInfo.hierarchy[0].firstChild, 0);
            EXPECT_EQ(textOf(instanceInfo.hierarchy[1].name), "upperLimit");
            EXPECT_EQ(textOf(instanceInfo.hierarchy[2].name), "lowerLimit");
            EXPECT_EQ(instanceInfo.hierarchy[2].firstChild, -1);
            EXPECT_EQ(instanceInfo.childIndices[0], 1);
            EXPECT_EQ(instanceInfo.childIndices[1], 2);
        }

        // The instance record: system-ran table, system-task table, global task ids.
        const auto* systemRan = static_cast<void* const*>(info->instanceRecord[0]);
        const auto* systemTid = static_cast<const int32_t*>(info->instanceRecord[1]);
        const auto* globalTid = static_cast<const int32_t*>(info->instanceRecord[2]);
        // The rates come from the block's own facts, not from the map's sample-time list. The top
        // model's task id is looked up for each period.
        const int numRates = static_cast<int>(facts.sampleTimes.size());
        std::vector<int32_t> expectedTids;
        for (int k = 0; k < numRates; ++k)
            expectedTids.push_back(unit.top.taskOfPeriod(facts.sampleTimes[static_cast<size_t>(k)]));
        EXPECT_EQ(std::vector<int32_t>(globalTid, globalTid + numRates), expectedTids);
        EXPECT_EQ(systemRan[0], &context);
        // Only system 0 points at the host context; every other system-ran entry is null.
        for (int s = 1; s < map.numSystems; ++s) EXPECT_EQ(systemRan[s], nullptr);
        std::vector<int32_t> expectedSystemTids = {5};
        // Entry 0 is the context task id; entries 1 to n-2 take the global id of taskRate; the
        // last entry takes the global id of lastTaskRate. For the current controller, n = 9,
        // taskRate 1 and lastTaskRate 0 give {5, g[1] seven times, g[0]}.
        for (int s = 1; s < map.numSystems - 1; ++s) expectedSystemTids.push_back(globalTid[map.taskRate]);
        expectedSystemTids.push_back(globalTid[map.lastTaskRate]);
        EXPECT_EQ(std::vector<int32_t>(systemTid, systemTid + map.numSystems), expectedSystemTids);
    }
}

// The same table as in the general test, with default host options, pinned to literal numbers
// instead of values derived from globalTid.
TEST(ModelMap, CurrentControllersSystemTaskTable) {
    BlockUnderTest unit("Qel_Lib_wexa_current_controller_sub");
    unit.start();
    const auto* systemTid = static_cast<const int32_t*>(unit.host.modelMap()->instanceRecord[1]);
    // Context task id, seven times global task id 1 (the 1e-4 s task 2), then global task id 0 (task 1).
    EXPECT_EQ(std::vector<int32_t>(systemTid, systemTid + 9), (std::vector<int32_t>{0, 2, 2, 2, 2, 2, 2, 2, 1}));
}

TEST(ModelMap, ConstantRateContextTaskIdBecomesZero) {
    // -2 is the only value replaced, by 0; -1, 0 and 3 pass through unchanged.
    for (const int contextTid : {-2, -1, 0, 3}) {
        SCOPED_TRACE(contextTid);
        qelhost::HostOptions host;
        host.contextTid = contextTid;
        BlockUnderTest unit("Qel_Lib_wexa_current_controller_sub", host);
        unit.start();
        const auto* systemTid = static_cast<const int32_t*>(unit.host.modelMap()->instanceRecord[1]);
        EXPECT_EQ(systemTid[0], contextTid == -2 ? 0 : contextTid);
    }
}

// Two instances of one model hand out the same system-ran array. A later setupRuntimeResources
// call on either instance clears a flag set through the other.
TEST(ModelMap, SystemRanFlagsAreSharedAndResetByEveryStart) {
    BlockUnderTest first("Qel_Lib_wexa_velocity_controller_sub");
    first.start();
    BlockUnderTest second("Qel_Lib_wexa_velocity_controller_sub");
    second.start();
    const ModelMapInstanceInfo& firstInfo = *first.host.modelMap()->staticMap->instanceInfo;
    const ModelMapInstanceInfo& secondInfo = *second.host.modelMap()->staticMap->instanceInfo;
    ASSERT_EQ(firstInfo.systemRanFlags, secondInfo.systemRanFlags);
    // systemRanFlags is a pointer, so its elements stay writable through the const reference.
    firstInfo.systemRanFlags[3] = 1;
    ASSERT_TRUE(second.block.setupRuntimeResources());
    EXPECT_EQ(firstInfo.systemRanFlags[3], 0);
}

}  // namespace
