// Block registration through the host call: what every block declares, the order of the host
// steps, sizes-only registration, the host's refusals, the identifier list and the work widths.
#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/blocks/block_facts.h"

namespace {

using qeltest::allBlocks;
using qeltest::BlockFacts;
using qeltest::BlockUnderTest;

// The single model used by the tests that check one block's host traffic.
constexpr char kCurrent[] = "Qel_Lib_wexa_current_controller_sub";

// Dispatcher codes in call order, used both to compare whole sequences and to count occurrences.
std::vector<int> codesOf(const qelhost::RecordingHost& host) {
    std::vector<int> codes;
    for (const qelhost::DispatcherCall& call : host.dispatcherLog()) codes.push_back(call.code);
    return codes;
}

std::vector<std::string> operationsOf(const qelhost::RecordingHost& host) {
    std::vector<std::string> operations;
    for (const qelhost::RegistrationCall& call : host.registrations()) operations.push_back(call.operation);
    return operations;
}

TEST(Registration, EveryBlockDeclaresItsPortsRatesAndWorkRecord) {
    for (const BlockFacts& facts : allBlocks()) {
        SCOPED_TRACE(facts.model);
        BlockUnderTest unit(facts.model);
        unit.block.registerBlock();
        const SimStruct* block = unit.block.simStruct();
        // The unit id the host answered for "no unit"; the host handed the ports out unset.
        int64_t noUnit = -1;
        for (const qelhost::DispatcherCall& call : unit.host.dispatcherLog())
            if (call.code == kHostCodeUnits) noUnit = call.value;
        ASSERT_NE(noUnit, -1);

        ASSERT_EQ(unit.block.numInputs(), static_cast<int>(facts.inputWidths.size()));
        for (int p = 0; p < unit.block.numInputs(); ++p) {
            SCOPED_TRACE(p);
            const InputPortRecord& input = block->inputs[p];
            EXPECT_EQ(input.width, facts.inputWidths[p]);
            EXPECT_EQ(input.dataTypeId, 0);
            EXPECT_EQ(input.directFeedThrough, 1);
            EXPECT_EQ(input.contiguous, 1);
            // Inputs of width 3 expect optimisation option 1; every other width expects 3.
            EXPECT_EQ(input.optimOpts, input.width == 3 ? 1 : 3);
            EXPECT_EQ(input.overwritable, 0);
            EXPECT_EQ(input.frameData, 0);
            // Plant inputs run at sample time 0, and controller inputs at the 1e-4 s rate.
            EXPECT_EQ(input.sampleTime, facts.isPlant ? 0.0 : 1e-4);
            EXPECT_EQ(input.offsetTime, 0.0);
            EXPECT_NE(input.flags & kPortFlagInput, 0u);
            EXPECT_EQ(input.unitId, noUnit);
        }
        ASSERT_EQ(unit.block.numOutputs(), static_cast<int>(facts.outputWidths.size()));
        for (int p = 0; p < unit.block.numOutputs(); ++p) {
            SCOPED_TRACE(p);
            const OutputPortRecord& output = block->outputs[p];
            EXPECT_EQ(output.width, facts.outputWidths[p]);
            EXPECT_EQ(output.dataTypeId, 0);
            // Both the optimisation option and the reuse setting depend only on whether the
            // block's outputs are reusable.
            EXPECT_EQ(output.optimOpts, facts.reusableOutputs ? 3 : 0);
            EXPECT_EQ(output.reuseSetting, facts.reusableOutputs ? 3 : 2);
            EXPECT_EQ(output.frameData, 0);
            EXPECT_EQ(output.sampleTime, facts.outputSampleTimes[p]);
            EXPECT_EQ(output.offsetTime, 0.0);
            // Neither output flag bit may be set.
            EXPECT_EQ(output.flags & (kPortFlagOutputA | kPortFlagOutputB), 0u);
            EXPECT_EQ(output.unitId, noUnit);
        }

        const std::span<const double> periods = unit.block.samplePeriods();
        EXPECT_EQ(std::vector<double>(periods.begin(), periods.end()), facts.sampleTimes);
        for (int k = 0; k < unit.block.numSampleTimes(); ++k) EXPECT_EQ(block->offsetTimes[k], 0.0);

        EXPECT_EQ(unit.block.numContStates(), facts.numContStates);
        // Six size slots must stay zero. Streaming `zero` names the slot that failed.
        for (const SizesIndex zero : {kSizeNumDiscStates, kSizeNumSFcnParams, kSizeNumIWork, kSizeNumRWork,
                                      kSizeNumPWork, kSizeNumModes})
            EXPECT_EQ(block->sizes[zero], 0) << zero;
        EXPECT_EQ(block->sizes[kSizeRegistrationLevel], 2);
        // Plants alone set the continuous bookkeeping flag, matching the derivatives method being
        // registered only for them.
        EXPECT_EQ((block->blockFlags & kBlockFlagContinuousBookkeeping) != 0, facts.isPlant);
        EXPECT_EQ(block->numPeriodicContStates, 0);
        EXPECT_EQ(block->simStateCompliance, 3);
        EXPECT_EQ(block->blockSettingA, 2);
        EXPECT_EQ(block->blockSettingB, 2);
        EXPECT_EQ(block->blockSettingC, 1);
        EXPECT_EQ(unit.host.fxpRegionCompliant(), 1);
        ASSERT_TRUE(unit.host.simStateChecksum().has_value());
        EXPECT_EQ(*unit.host.simStateChecksum(), facts.simStateChecksum);
        EXPECT_EQ(unit.host.checksumModelName(), facts.model);

        // The whole work record is declared as one work vector of width 1 whose type size is the
        // full byte count. The buffer the block holds must be that same size.
        ASSERT_EQ(block->sizes[kSizeNumDWork], 1);
        EXPECT_EQ(block->dwork[0].width, 1);
        EXPECT_EQ(unit.block.structure().typeSize(block->dwork[0].dataTypeId), facts.mdlrefDWBytes);
        EXPECT_EQ(unit.block.workRecord().size(), static_cast<size_t>(facts.mdlrefDWBytes));

        EXPECT_NE(block->methods.systemInitialize, nullptr);
        EXPECT_NE(block->methods.systemReset, nullptr);
        EXPECT_NE(block->methods.periodicOutputUpdate, nullptr);
        EXPECT_EQ(block->methods.derivatives != nullptr, facts.isPlant);
        EXPECT_NE(block->methods.getTimeOfNextVarHit, nullptr);
        EXPECT_NE(block->methods.zeroCrossings, nullptr);
        // No parameter check is registered for any block.
        EXPECT_EQ(block->methods.checkParameters, nullptr);
    }
}

// Only the sizes method runs here, so both logs hold just its traffic.
TEST(Registration, HostStepsComeInOrder) {
    BlockUnderTest unit(kCurrent);
    unit.block.initializeSizes();
    const qelhost::RecordingHost& host = unit.host;
    // In this sequence each of the 106, 106 and 107 steps is followed by 327.
    EXPECT_EQ(codesOf(host), (std::vector<int>{280, 362, 302, 106, 327, 106, 327, 107, 327, 141, 142, 323, 229,
                                                    197, 207, 239, 72, 132, 299}));
    // The named registrations arrive in this order, interleaved with the dispatcher codes above.
    EXPECT_EQ(operationsOf(host),
              (std::vector<std::string>{"ssFxpSetU32BitRegionCompliant", "slmrInitializeIOPortDataVectors",
                                        "registerNumInputPorts", "registerInputPortDimensions",
                                        "registerInputPortDimensions", "registerNumOutputPorts",
                                        "registerOutputPortDimensions", "slmrModelRefRegisterSimStateChecksum",
                                        "registerNumDWork", "registerDataTypeSize", "slmrRegisterSystemInitializeMethod",
                                        "slmrRegisterSystemResetMethod", "slmrRegisterPeriodicOutputUpdateMethod"}));

    const std::vector<qelhost::DispatcherCall>& log = host.dispatcherLog();
    EXPECT_EQ(log[1].intArg, -1);                     // 362
    EXPECT_EQ(log[2].intArg, 1);                      // 302 with the value 1
    EXPECT_EQ(log[5].intArg, 1);                      // 106 for input 1 ...
    EXPECT_EQ(log[5].value, 0);                       // ... with a zero integer
    EXPECT_EQ(log[4].text, "");                       // the empty unit expression
    EXPECT_EQ(log[9].value, 0);                       // 141 with a zero byte
    EXPECT_EQ(log[10].value, 0);                      // 142 with three zero bytes
    EXPECT_EQ(log[11].intArg, 1);                     // 323
    EXPECT_EQ(log[13].value, 1);                      // 197 with a byte 1
    EXPECT_EQ(log[14].value, 0);                      // 207 with a byte 0
    EXPECT_EQ(log[16].text, kCurrent);                // 72 with the model name
    EXPECT_EQ(log[18].text, "10.0");                  // 299
    const std::vector<qelhost::RegistrationCall>& registrations = host.registrations();
    // Index 1 is slmrInitializeIOPortDataVectors. Index 8 is registerNumDWork with one vector, and
    // index 9 is registerDataTypeSize, whose second value 328 is the byte count read back in the
    // sizes-only test.
    EXPECT_EQ(registrations[1].values, (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(registrations[3].values, (std::vector<int64_t>{0, 1, 1}));   // port 0, width 1, one dimension
    EXPECT_EQ(registrations[8].values, (std::vector<int64_t>{1}));
    EXPECT_EQ(registrations[9].values[1], 328);
}

// With sim mode 1 the sizes call leaves out codes 327, 239 and 72 and sends no identifier list. It
// still ends on 299 as in the full run.
TEST(Registration, SizesOnlyCallSetsNoUnitsAndNoIdentifierList) {
    BlockUnderTest unit(kCurrent);
    unit.top.setSimMode(1);
    unit.block.initializeSizes();
    const std::vector<int> codes = codesOf(unit.host);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 327), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 239), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 72), 0);
    EXPECT_FALSE(unit.host.identifierList().has_value());
    // Everything else is still declared.
    EXPECT_EQ(codes.back(), 299);
    EXPECT_NE(unit.block.simStruct()->methods.periodicOutputUpdate, nullptr);
    // The work-record type is still registered with its 328 bytes.
    EXPECT_EQ(unit.block.structure().typeSize(unit.block.simStruct()->dwork[0].dataTypeId), 328);
}

// Each case changes one host option and records where initializeSizes stops. The cases show how
// far each refusal gets. A sizes-start answer of 0 or a units refusal stops before the output port
// is declared. Refusals at 72 or 132 stop after the output port but before the methods are
// registered. The later cases reach 299 with the methods in place.
TEST(Registration, RefusedStepEndsTheSizesMethod) {
    using qelhost::HostOptions;
    struct Case {
        const char* name;
        void (*configure)(HostOptions& host);
        int lastCode;                 // the last dispatcher code of the sizes call
        bool methodsRegistered;       // system-initialize, reset and periodic methods
        // Read from the output-port size slot after the sizes call.
        int numOutputPorts;
    };
    const Case cases[] = {
        {"sizes start answers 0", [](HostOptions& h) { h.sizesStartAnswer = 0; }, 362, false, 0},
        {"units refused", [](HostOptions& h) { h.refuseUnits = true; }, 327, false, 0},
        {"no dispatcher", [](HostOptions& h) { h.dispatcher = false; }, -1, false, 0},
        {"identifier list refused", [](HostOptions& h) { h.refuseIdentifierList = true; }, 72, false, 1},
        {"work record type refused", [](HostOptions& h) { h.refuseWorkRecordType = true; }, 132, false, 1},
        {"no type size registrar", [](HostOptions& h) { h.typeSizeRegistrar = false; }, 132, false, 1},
        {"no work-vector counter", [](HostOptions& h) { h.workVectorCounter = false; }, 299, true, 1},
        {"work-vector count refused", [](HostOptions& h) { h.refuseWorkVectorCount = true; }, 299, true, 1},
        {"no dimension registrars", [](HostOptions& h) { h.dimensionRegistrars = false; }, 299, true, 1},
        {"no extension record", [](HostOptions& h) { h.extensionRecord = false; }, 299, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostOptions host;
        c.configure(host);
        BlockUnderTest unit(kCurrent, host);
        unit.block.initializeSizes();
        const std::vector<int> codes = codesOf(unit.host);
        // A negative lastCode means the block must not reach the dispatcher at all.
        if (c.lastCode < 0) {
            EXPECT_TRUE(codes.empty());
        } else {
            ASSERT_FALSE(codes.empty());
            EXPECT_EQ(codes.back(), c.lastCode);
        }
        const SimStruct* block = unit.block.simStruct();
        EXPECT_EQ(block->methods.systemInitialize != nullptr, c.methodsRegistered);
        EXPECT_EQ(block->methods.periodicOutputUpdate != nullptr, c.methodsRegistered);
        EXPECT_EQ(block->sizes[kSizeNumOutputPorts], c.numOutputPorts);
    }
}

// Without the extension record, codes 280, 197 and 207 are never issued, although the sizes call
// still runs to its end.
TEST(Registration, WithoutExtensionRecordNoCompatibilityCodes) {
    qelhost::HostOptions host;
    host.extensionRecord = false;
    BlockUnderTest unit(kCurrent, host);
    unit.block.initializeSizes();
    const std::vector<int> codes = codesOf(unit.host);
    for (int code : {280, 197, 207}) EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 0) << code;
}

// List layout, with nameAt 21 for controllers and 22 for plants: nameAt generated names, the model
// name, 11 more generated names, 12 function names, the header and the source. For a controller
// that is 21 + 1 + 11 + 12 + 2 = 47 entries.
TEST(Registration, IdentifierListOfEveryBlock) {
    // Ten or eleven lowercase letters or digits followed by "_qelm".
    const std::regex generated("[a-z0-9]{10,11}_qelm");
    const char* const functions[] = {
        "GetSimStateDisallowedBlocks", "extractBitFieldFromCellArrayWithOffset", "cacheBitFieldToCellArrayWithOffset",
        "restoreDataFromMxArrayWithOffset", "cacheDataToMxArrayWithOffset", "extractBitFieldFromMxArray",
        "cacheBitFieldToMxArray", "restoreDataFromMxArray", "cacheDataAsMxArray", "RegisterSimStateChecksum",
        "SetDWork", "GetDWork"};
    for (const BlockFacts& facts : allBlocks()) {
        SCOPED_TRACE(facts.model);
        BlockUnderTest unit(facts.model);
        unit.block.initializeSizes();
        ASSERT_TRUE(unit.host.identifierList().has_value());
        const qelhost::IdentifierList& list = *unit.host.identifierList();
        const std::string model = facts.model;
        const int count = facts.isPlant ? 48 : 47;
        const int nameAt = facts.isPlant ? 22 : 21;
        EXPECT_EQ(list.modelName, model);
        ASSERT_EQ(list.count, count);
        ASSERT_EQ(static_cast<int>(list.entries.size()), count);

        std::set<std::string> distinct;
        for (int i = 0; i < nameAt + 12; ++i) {
            if (i == nameAt) continue;
            SCOPED_TRACE(i);
            const qelhost::IdentifierRecord& entry = list.entries[i];
            EXPECT_TRUE(std::regex_match(entry.text, generated)) << entry.text;
            // Only the first generated entry has kind 16; the rest have kind 17.
            EXPECT_EQ(entry.kind, i == 0 ? 16 : 17);
            EXPECT_EQ(entry.value, -1);
            EXPECT_EQ(entry.owner, model);
            distinct.insert(entry.text);
        }
        // The nameAt + 11 generated names must all differ.
        EXPECT_EQ(distinct.size(), static_cast<size_t>(nameAt + 11));

        const qelhost::IdentifierRecord& name = list.entries[nameAt];
        EXPECT_EQ(name.text, model);
        EXPECT_EQ(name.kind, 17);
        EXPECT_EQ(name.value, 0);
        // The model-name entry alone among the early entries has value 0 and no owner.
        EXPECT_FALSE(name.owner.has_value());

        for (int f = 0; f < 12; ++f) {
            const qelhost::IdentifierRecord& entry = list.entries[nameAt + 12 + f];
            EXPECT_EQ(entry.text, "mr_" + model + "_" + functions[f]);
            EXPECT_EQ(entry.kind, 20);
            EXPECT_EQ(entry.value, -1);
            EXPECT_EQ(entry.owner, model);
        }
        // The header has no owner, while the source file is owned by the model.
        const qelhost::IdentifierRecord& header = list.entries[count - 2];
        EXPECT_EQ(header.text, model + ".h");
        EXPECT_EQ(header.kind, 13);
        EXPECT_FALSE(header.owner.has_value());
        const qelhost::IdentifierRecord& source = list.entries[count - 1];
        EXPECT_EQ(source.text, model + ".cpp");
        EXPECT_EQ(source.kind, 13);
        EXPECT_EQ(source.owner, model);
        for (const qelhost::IdentifierRecord& entry : list.entries) EXPECT_EQ(entry.zero, 0);
    }
}

// The generated identifiers name the model's code to the host and the rtdw members in saved
// states: a state saved by one build must restore in the next, so they are pinned here, the
// first and the last of each block's list before the model name.
TEST(Registration, GeneratedIdentifiersStayTheSameFromBuildToBuild) {
    struct Case {
        const char* model;
        const char* first;
        const char* lastBeforeName;
    };
    const Case cases[] = {
        {"Qel_Lib_motor_dq_sub", "kcfs65hkms_qelm", "97kj3q4srn_qelm"},
        {"Qel_Lib_motor_sub", "ky0x5mip0c6_qelm", "9t6o274x57v_qelm"},
        {"Qel_Lib_wexa_position_controller_dq_sub", "7zuwkle32a_qelm", "3vmhdpuwgu_qelm"},
        {"Qel_Lib_wexa_velocity_controller_dq_sub", "j6lkpr6tj0_qelm", "nauzwnq05g_qelm"},
        {"Qel_Lib_wexa_position_controller_sub", "5hexzdeioa3_qelm", "tt5j23vn9c_qelm"},
        {"Qel_Lib_wexa_velocity_controller_sub", "1ld4nmjo1l_qelm", "hl3v80hefuq_qelm"},
        {"Qel_Lib_wexa_current_controller_dq_sub", "dtpd4qa09nc_qelm", "d0yckz6omi_qelm"},
        {"Qel_Lib_wexa_current_controller_sub", "zhfr8zdkpw_qelm", "vd7b13td3f_qelm"},
    };
    // There is exactly one pinned case per block, so adding a block fails here until its pair is
    // listed.
    ASSERT_EQ(std::size(cases), allBlocks().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        BlockUnderTest unit(c.model);
        unit.block.initializeSizes();
        ASSERT_TRUE(unit.host.identifierList().has_value());
        const std::vector<qelhost::IdentifierRecord>& entries = unit.host.identifierList()->entries;
        // The model-name position differs for plants, as in the previous test.
        const int nameAt = qeltest::factsOf(c.model).isPlant ? 22 : 21;
        EXPECT_EQ(entries[0].text, c.first);
        EXPECT_EQ(entries[nameAt - 1].text, c.lastBeforeName);
    }
}

TEST(Registration, WorkWidthsAskForTheSecondNameListOnlyAfterTheFirst) {
    for (const bool firstAccepted : {true, false}) {
        SCOPED_TRACE(firstAccepted);
        qelhost::HostOptions host;
        // The host answers 0 to code 74, which the test treats as refusing the first name list.
        if (!firstAccepted) host.answers = {{74, 0}};
        BlockUnderTest unit(kCurrent, host);
        unit.block.initializeSizes();
        unit.block.initializeSampleTimes();
        // The sizes and sample-time steps run first; clearing the logs keeps only setWorkWidths'
        // own calls.
        unit.host.clearLogs();
        unit.block.setWorkWidths();
        const std::vector<qelhost::DispatcherCall>& log = unit.host.dispatcherLog();
        // Code 148 with argument 1 and code 74 always appear. Code 73 follows only when 74 was
        // accepted.
        ASSERT_EQ(log.size(), firstAccepted ? 3u : 2u);
        EXPECT_EQ(log[0].code, 148);
        EXPECT_EQ(log[0].intArg, 1);
        EXPECT_EQ(log[1].code, 74);
        EXPECT_EQ(log[1].text, "");
        if (firstAccepted) {
            EXPECT_EQ(log[2].code, 73);
            EXPECT_EQ(log[2].text, "");
        }
    }
}

}  // namespace
