// The loader against the tests' own small plug-in (test_plugin.cpp).
#include "host/testing/plugin_events.h"
#include "host/testing/recording_host.h"
#include "host/loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>

#include "tests/host/high_address.h"

namespace {

using qelhost::Block;
using qelhost::BlockOptions;
using qelhost::LoadError;
using qelhost::MatlabError;
using qelhost::Plugin;
using qelhost::TopModel;

// The test plug-in's work record.
struct Work {
    // Must match the plug-in's own Work field for field, in order and type, because work()
    // reinterprets the block's work-record bytes as this struct; RegistrationIsLoggedInCallOrder
    // checks that the record's size equals sizeof(Work).
    double updates;
    double lastUpdateTid;
    double state;
    double periodicArg;
    int32_t topTids[2];
    // Filled during setup with the pointer the host hands out as its context option, so a test can
    // compare it with the address it set.
    void* context;
    int32_t contextTid;
    int32_t pad;
};

// The first call opens the plug-in and later calls return the same object, so every test shares
// one loaded library; the shared_ptr keeps it alive for as long as any Block holds it. If open
// throws, the static stays uninitialized and the next call tries again.
std::shared_ptr<Plugin> testPlugin() {
    static std::shared_ptr<Plugin> plugin = Plugin::open(QEL_TEST_PLUGIN);
    return plugin;
}

// Returns the LoadError text, or an empty string when open succeeds, in which case the opened
// plug-in is dropped at once; exceptions of any other type pass through to the test.
std::string loadErrorOf(const std::filesystem::path& file) {
    try {
        Plugin::open(file);
    } catch (const LoadError& error) {
        return error.what();
    }
    return "";
}

// Both failure kinds must name the path: a file that cannot be loaded at all, and a library that
// loads but has no mexFunction symbol.
TEST(HostLoader, OpenNamesTheFileThatCannotBeLoaded) {
    const std::string missing = loadErrorOf("/nonexistent/qel_missing_msp.mexa64");
    EXPECT_NE(missing.find("cannot load plug-in /nonexistent/qel_missing_msp.mexa64"), std::string::npos) << missing;
    const std::string noEntry = loadErrorOf(QEL_NO_ENTRY_PLUGIN);
    EXPECT_NE(noEntry.find(QEL_NO_ENTRY_PLUGIN), std::string::npos) << noEntry;
    EXPECT_NE(noEntry.find("exports no mexFunction"), std::string::npos) << noEntry;
}

// The expected values are what test_plugin.cpp declares: its kOwnName, its kModelName, and the
// release and version pair written by its mexfilerequiredapiversion export.
TEST(HostLoader, OpenReadsNamesAndInterfaceVersion) {
    const auto plugin = testPlugin();
    EXPECT_EQ(plugin->name(), "qel_test_block_msp");
    EXPECT_EQ(plugin->modelName(), "qel_test_block");
    EXPECT_EQ(plugin->apiRelease(), 0x2019Bu);
    EXPECT_EQ(plugin->apiVersion(), 0x08000000u);
}

// Expects, when it goes, as many live host arrays and calloc blocks as when it came.
struct LeakCheck {
    // Compares the live counts at destruction with the snapshot taken at construction, so any
    // array or mxCalloc block that the plug-in or host left behind fails the test that owns this
    // object.
    ~LeakCheck() {
        EXPECT_EQ(qelhost::liveArrayCount(), arrays);
        EXPECT_EQ(qelhost::liveBlockCount(), blocks);
    }
    // Default member initializers run when the object is built, so the snapshot precedes every
    // member declared after it in the owning fixture.
    size_t arrays = qelhost::liveArrayCount();
    size_t blocks = qelhost::liveBlockCount();
};

// A registered test block under a default top model, served by a test host.
class LoadedBlock : public ::testing::Test {
protected:
    // The host member is already built before SetUp runs, so every registration call the plug-in
    // makes reaches the recording host.
    void SetUp() override { block.registerBlock(); }
    // Only meaningful after registerBlock has sized the work record to sizeof(Work).
    Work& work() { return *reinterpret_cast<Work*>(block.workRecord().data()); }

    LeakCheck leakCheck;   // first in, last out: checks after the block is gone
    // Declaration order matters: block refers to model, and host is built from block.structure().
    // Destruction runs in reverse (host, block, model, leakCheck).
    TopModel model;
    Block block{model, testPlugin()};
    qelhost::RecordingHost host{block.structure()};
};

// Widths 1 and 3 for the inputs and 2 and 1 for the outputs are the ones setWidth registers in the
// plug-in's initializeSizes.
TEST_F(LoadedBlock, SizesCallFindsTheBlockStructureAndReturnsItsSizes) {
    const auto& sizes = block.sizesColumn();
    EXPECT_EQ(sizes[kSizeNumContStates], 1.0);
    EXPECT_EQ(sizes[kSizeNumInputPorts], 2.0);
    EXPECT_EQ(sizes[kSizeNumOutputPorts], 2.0);
    EXPECT_EQ(sizes[kSizeNumSampleTimes], 2.0);
    EXPECT_EQ(sizes[kSizeVersion], 8480229.0);
    // The plug-in stores this option word as an int32_t, which is negative as a signed value;
    // mexFunction converts it back to uint32_t before writing the column, so the positive value
    // arrives here.
    EXPECT_EQ(sizes[kSizeOptions], 1744832546.0);   // 0x68000822, unsigned
    EXPECT_EQ(block.inputWidth(0), 1);
    EXPECT_EQ(block.inputWidth(1), 3);
    EXPECT_EQ(block.outputWidth(0), 2);
    EXPECT_EQ(block.outputWidth(1), 1);
    EXPECT_STREQ(block.simStruct()->path, "qel_top/qel_test_block");
}

// The plug-in declares periods 1e-4 and infinity. The test pins the default TopModel's task
// numbering: 1e-4 is its task 2, and the infinite period is its constant task, id 3.
TEST_F(LoadedBlock, SampleTimesMapToTheTopModelsTasks) {
    ASSERT_EQ(block.samplePeriods().size(), 2u);
    EXPECT_EQ(block.samplePeriods()[0], 1e-4);
    EXPECT_TRUE(std::isinf(block.samplePeriods()[1]));
    EXPECT_EQ(block.sampleTaskIds()[0], 2);
    EXPECT_EQ(block.sampleTaskIds()[1], model.constantTaskId());
    EXPECT_EQ(model.constantTaskId(), 3);
}

// Only dispatcher calls are logged, in the order the plug-in's initializeSizes makes them, with
// two unit calls (one per input port). They end with the version call, entry 6, and the WorkWidths
// call from the setWorkWidths slot. Port-count, work-vector and type-size registrars are direct
// function pointers and do not appear.
TEST_F(LoadedBlock, RegistrationIsLoggedInCallOrder) {
    std::vector<int> codes;
    for (const auto& call : host.dispatcherLog()) codes.push_back(call.code);
    const std::vector<int> expected = {kHostCodeSizesStart, kHostCodeUnits, kHostCodeUnits, kHostCodeIdentifierQuery,
                                       kHostCodeIdentifiers, kHostCodeWorkRecordType, kHostCodeVersion, kHostCodeWorkWidths};
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(host.dispatcherLog()[6].text, "10.0");
    ASSERT_TRUE(host.identifierList().has_value());
    EXPECT_EQ(host.identifierList()->modelName, "qel_test_block");
    EXPECT_EQ(*host.simStateChecksum(), (std::array<uint32_t, 4>{0x11111111u, 0x22222222u, 0x33333333u, 0xFFFFFFFFu}));
    EXPECT_EQ(block.workRecord().size(), sizeof(Work));
    EXPECT_EQ(block.simStruct()->methods.systemReset != nullptr, true);
}

// The plug-in reads context and contextTid through the dispatcher into its work record. It asks
// the top task for child ids 1 and 0, expected to be 3 and 2, and passes its work pointer as the
// model map.
TEST_F(LoadedBlock, SetupHandsOverContextTopTaskIdsAndMap) {
    int context = 0;
    host.options().context = &context;
    host.options().contextTid = -2;
    // pluginEvents is a process-wide list that grows across tests, so only the increase is
    // checked.
    const size_t events = qelhost::pluginEvents().size();
    ASSERT_TRUE(block.setupRuntimeResources()) << block.lastError();
    EXPECT_EQ(work().context, &context);
    EXPECT_EQ(work().contextTid, -2);
    EXPECT_EQ(work().topTids[0], 2);
    EXPECT_EQ(work().topTids[1], 3);
    EXPECT_EQ(static_cast<const void*>(host.modelMap()), &work());
    ASSERT_EQ(qelhost::pluginEvents().size(), events + 1);
    EXPECT_EQ(qelhost::pluginEvents().back().block, block.simStruct());
}

// Worked values: gain 2 and u0 1.5 give y0 = 3 in both elements, and u1 = 1 + 2 + 4 gives y1 = 7.
// The derivative copies u0, so it is 1.5. update(1) counts one update and stores tid 1. The init,
// reset and periodic slots write 1, 2 and 7 into the work record.
TEST_F(LoadedBlock, RunTimeCallsReachTheirSlots) {
    ASSERT_TRUE(block.setupRuntimeResources());
    block.setArgument(0, 2.0);
    block.inputBuffer(0)[0] = 1.5;
    double* u1 = block.inputBuffer(1);
    u1[0] = 1.0, u1[1] = 2.0, u1[2] = 4.0;
    ASSERT_TRUE(block.outputs(0));
    EXPECT_EQ(block.output(0)[0], 3.0);
    EXPECT_EQ(block.output(0)[1], 3.0);
    EXPECT_EQ(block.output(1)[0], 7.0);
    ASSERT_TRUE(block.derivatives());
    EXPECT_EQ(block.stateDerivatives()[0], 1.5);
    ASSERT_TRUE(block.update(1));
    EXPECT_EQ(work().updates, 1.0);
    EXPECT_EQ(work().lastUpdateTid, 1.0);
    ASSERT_TRUE(block.systemInitialize());
    EXPECT_EQ(work().state, 1.0);
    ASSERT_TRUE(block.systemReset());
    EXPECT_EQ(work().state, 2.0);
    ASSERT_TRUE(block.periodic(7));
    EXPECT_EQ(work().periodicArg, 7.0);
    ASSERT_TRUE(block.terminate());
    EXPECT_EQ(qelhost::pluginEvents().back().eventName, "SIMSTATUS_TERMINATING_MODELREF_ACCEL_EVENT");
}

// The plug-in never fills the start slot, so the block must report the empty slot rather than jump
// through it.
TEST_F(LoadedBlock, EmptySlotIsReportedNotCalled) {
    EXPECT_FALSE(block.start());
    EXPECT_EQ(block.lastError(), "block qel_top/qel_test_block has no start method");
}

// Without an argument, the plug-in's argument dispatch answers 0 and outputs returns before
// writing, so the output keeps its zero.
TEST_F(LoadedBlock, MissingArgumentLeavesOutputsUntouched) {
    block.inputBuffer(0)[0] = 1.5;
    ASSERT_TRUE(block.outputs(0));
    EXPECT_EQ(block.output(0)[0], 0.0);
}

// After connectInput the plug-in reads port 0 from the caller's double (gain 1 × 9), and
// useOwnInput switches it back to the block's own buffer (gain 1 × 4).
TEST_F(LoadedBlock, ConnectedInputIsReadFromTheCallersMemory) {
    block.setArgument(0, 1.0);
    const double elsewhere = 9.0;
    block.connectInput(0, &elsewhere);
    ASSERT_TRUE(block.outputs(0));
    EXPECT_EQ(block.output(0)[0], 9.0);
    block.useOwnInput(0);
    block.inputBuffer(0)[0] = 4.0;
    ASSERT_TRUE(block.outputs(0));
    EXPECT_EQ(block.output(0)[0], 4.0);
}

// With port 1's data null, the plug-in's input() raises Test:NoInput with the block's model name
// and the 1-based port number, 2.
TEST_F(LoadedBlock, ErrorRaisedInsideAMethodUnwindsToTheCallerAndFreesItsArrays) {
    block.setArgument(0, 1.0);
    block.connectInput(1, nullptr);
    try {
        block.outputs(0);
        FAIL() << "no error raised";
    } catch (const MatlabError& error) {
        EXPECT_EQ(error.identifier(), "Test:NoInput");
        const std::vector<MatlabError::Argument> expected = {std::string("qel_test_block_msp"), 2.0};
        EXPECT_EQ(error.arguments(), expected);
    }
    // The plug-in also left an array behind before raising.
    EXPECT_THROW(block.outputs(98), MatlabError);
    // The block is still usable afterwards.
    block.useOwnInput(1);
    EXPECT_TRUE(block.outputs(0));
}

// Tid 99 sets a diagnostic status and zeroes errorReported, so the 1 seen afterwards is written by
// the host. The next clean call must clear both lastError and the root's errorStatus.
TEST_F(LoadedBlock, ErrorStatusIsReadAfterEveryCall) {
    EXPECT_FALSE(block.outputs(99));
    EXPECT_EQ(block.lastError(), "<diag_root><diag id=\"Test:Failed\"><arguments></arguments></diag></diag_root>");
    EXPECT_EQ(model.modelInfo().errorReported, 1);
    EXPECT_TRUE(block.outputs(0));
    EXPECT_EQ(block.lastError(), "");
    EXPECT_EQ(block.simStruct()->root->errorStatus, nullptr);
}

// callFlag reaches the plug-in's runtimeCall, which maps tid -2 to the constant-rate call and any
// other tid to 0. Gain 3 × input 1 gives 3 on the second call. Flag 105 runs after setup because
// setup zeroes the work record, so the update count starts from 0. Flag 102 is unknown to the
// plug-in.
TEST_F(LoadedBlock, FlagCallsHandTheBlockStructureAndCurrentArguments) {
    block.setArgument(0, 3.0);
    block.inputBuffer(0)[0] = 1.0;
    block.currentArguments().tid = -2;
    ASSERT_TRUE(block.callFlag(104));   // the constant-rate call: nothing computed
    EXPECT_EQ(block.output(0)[0], 0.0);
    block.currentArguments().tid = 5;
    ASSERT_TRUE(block.callFlag(104));
    EXPECT_EQ(block.output(0)[0], 3.0);
    ASSERT_TRUE(block.setupRuntimeResources());
    ASSERT_TRUE(block.callFlag(105));
    EXPECT_EQ(work().updates, 1.0);
    EXPECT_FALSE(block.callFlag(102));
    EXPECT_EQ(block.lastError(), "Test:InvalidFlag");
}

// Negative zero in the continuous state checks that the restore keeps the sign bit, not just the
// value. The host must take the returned array from modelInfo and clear that field after both get
// and set.
TEST_F(LoadedBlock, SimStateRoundTripsAndBelongsToTheCaller) {
    ASSERT_TRUE(block.setupRuntimeResources());
    block.update(0);
    block.simStruct()->tNext = 0.25;
    block.contStates()[0] = -0.0;
    const size_t arraysBefore = qelhost::liveArrayCount();
    qelhost::UniqueArray state = block.getSimState();
    ASSERT_NE(state, nullptr) << block.lastError();
    EXPECT_EQ(host.handedSimState(), state.get());
    EXPECT_EQ(model.modelInfo().simState, nullptr);
    EXPECT_EQ(qelhost::liveArrayCount(), arraysBefore + 5);   // struct, bytes, tNext, nested struct, x

    work().updates = 42.0;
    block.simStruct()->tNext = 1.0;
    block.contStates()[0] = 7.0;
    ASSERT_TRUE(block.setSimState(state.get())) << block.lastError();
    EXPECT_EQ(work().updates, 1.0);
    EXPECT_EQ(block.simStruct()->tNext, 0.25);
    EXPECT_TRUE(std::signbit(block.contStates()[0]));
    EXPECT_EQ(model.modelInfo().simState, nullptr);

    // A bare double is not the three-field struct the plug-in wrote, so the plug-in's check fails
    // and it sets the status "bad state".
    const qelhost::UniqueArray wrong = qelhost::makeDoubleScalar(1.0);
    EXPECT_FALSE(block.setSimState(wrong.get()));
    EXPECT_EQ(block.lastError(), "bad state");
}

// The plug-in rebuilds the block address from two halves passed through int32_t, so a low half of
// 0x80000000 or above must survive the signed round trip.
TEST(HostLoader, BlockStructureWhoseAddressHasTheTopBitOfTheLowHalfSetIsFound) {
    HighLowHalfMemory memory;
    if (memory.memory == nullptr) GTEST_SKIP() << "cannot map memory at the chosen address";
    TopModel model;
    // Placement new puts the Block, and with it its block structure, inside the mapped region. The
    // explicit destructor call below is needed because delete must not run on memory that
    // HighLowHalfMemory owns.
    auto* block = new (memory.memory) Block(model, testPlugin());
    ASSERT_GE(reinterpret_cast<uintptr_t>(block->simStruct()) & 0xFFFFFFFFu, 0x80000000u);
    EXPECT_NO_THROW(block->registerBlock());
    EXPECT_EQ(block->sizesColumn()[kSizeNumInputPorts], 2.0);
    block->~Block();
}

// The plug-in compares the structure's modelName with its own name and raises with the structure's
// name as the first argument.
TEST(HostLoader, NameMismatchRaisedByThePluginReachesTheCaller) {
    TopModel model;
    BlockOptions options;
    options.modelName = "someone_else_msp";
    Block block(model, testPlugin(), options);
    try {
        block.initializeSizes();
        FAIL() << "no error raised";
    } catch (const MatlabError& error) {
        EXPECT_EQ(error.identifier(), "Test:SFunctionNameMismatch");
        EXPECT_EQ(std::get<std::string>(error.arguments().at(0)), "someone_else_msp");
    }
}

// With simMode 1 the plug-in treats the call as sizes-only and skips both the unit and the
// identifier dispatches.
TEST(HostLoader, SizesOnlyModeRegistersNoUnitsOrIdentifiers) {
    qelhost::TopModelOptions options;
    options.simMode = 1;
    TopModel model(options);
    Block block(model, testPlugin());
    qelhost::RecordingHost host(block.structure());
    block.initializeSizes();
    for (const auto& call : host.dispatcherLog()) {
        EXPECT_NE(call.code, kHostCodeUnits);
        EXPECT_NE(call.code, kHostCodeIdentifiers);
    }
    EXPECT_FALSE(host.identifierList().has_value());
}

// Each case changes one host option so that the plug-in's initializeSizes stops at that step. The
// loader must then refuse the block with a message naming its path and what was left unregistered.
// Failures at or before the units leave no sample-time count; the later ones leave no work record.
TEST(HostLoader, IncompleteRegistrationIsRefused) {
    struct Case {
        const char* name;
        void (*change)(qelhost::HostOptions&);
        const char* reason;
    };
    const Case cases[] = {
        {"work record type refused", [](qelhost::HostOptions& o) { o.refuseWorkRecordType = true; }, "no work record"},
        {"no work-vector counter", [](qelhost::HostOptions& o) { o.workVectorCounter = false; }, "no work record"},
        {"work-vector count refused", [](qelhost::HostOptions& o) { o.refuseWorkVectorCount = true; }, "no work record"},
        {"no type-size registrar", [](qelhost::HostOptions& o) { o.typeSizeRegistrar = false; }, "no work record"},
        {"units refused", [](qelhost::HostOptions& o) { o.refuseUnits = true; }, "no sample times"},
        {"declares nothing", [](qelhost::HostOptions& o) { o.sizesStartAnswer = 0; }, "no sample times"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TopModel model;
        qelhost::HostOptions options;
        c.change(options);
        Block block(model, testPlugin());
        qelhost::RecordingHost host(block.structure(), options);
        try {
            block.registerBlock();
            ADD_FAILURE() << "registered";
        } catch (const LoadError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("block qel_top/qel_test_block"), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
    }
}

// The default block asks for period 1e-4, and this top model has only tasks 0 and 1e-5.
TEST(HostLoader, SampleTimeWithoutATaskIsRefused) {
    qelhost::TopModelOptions options;
    options.taskPeriods = {0.0, 1e-5};
    TopModel model(options);
    Block block(model, testPlugin());
    try {
        block.registerBlock();
        FAIL() << "registered";
    } catch (const LoadError& error) {
        EXPECT_NE(std::string(error.what()).find("sample time 0.0001 matches no task of model qel_top"), std::string::npos)
            << error.what();
    }
}

// commandLineSizes does not pass the address column, so the plug-in allocates its own block
// structure, model info, error buffer and port records with mxCalloc. The unchanged counts show
// that the host frees all of them.
TEST(HostLoader, CommandLineSizesCallFreesWhatThePluginAllocated) {
    const size_t arrays = qelhost::liveArrayCount();
    const size_t blocks = qelhost::liveBlockCount();
    const qelhost::SizesColumn sizes = testPlugin()->commandLineSizes();
    EXPECT_EQ(sizes[kSizeNumInputPorts], 2.0);
    EXPECT_EQ(sizes[kSizeNumOutputPorts], 2.0);
    EXPECT_EQ(sizes[kSizeNumSampleTimes], 2.0);
    EXPECT_EQ(sizes[kSizeVersion], 8480229.0);
    EXPECT_EQ(qelhost::liveArrayCount(), arrays);
    EXPECT_EQ(qelhost::liveBlockCount(), blocks);
}

// Gains 1 and 10 with the same input 2 give 2 and 20, so each block reads its own argument and
// writes its own buffers.
TEST(HostLoader, TwoBlocksOfOnePluginKeepSeparateMemory) {
    TopModel model;
    Block first(model, testPlugin());
    Block second(model, testPlugin());
    first.registerBlock();
    second.registerBlock();
    first.setArgument(0, 1.0);
    second.setArgument(0, 10.0);
    first.inputBuffer(0)[0] = 2.0;
    second.inputBuffer(0)[0] = 2.0;
    ASSERT_TRUE(first.outputs(0));
    ASSERT_TRUE(second.outputs(0));
    EXPECT_EQ(first.output(0)[0], 2.0);
    EXPECT_EQ(second.output(0)[0], 20.0);
    EXPECT_NE(first.workRecord().data(), second.workRecord().data());
}

}  // namespace

// A plug-in's diagnostic in the host's markup, as a message reads it.
TEST(HostLoader, DiagnosticsBecomeSentences) {
    struct Case {
        const char* status;
        const char* expected;
    };
    // Layout-mismatch diagnostics join their second and third arguments, and unexpected-call
    // diagnostics become "unexpected call of" plus the name. Other ids give their last id
    // component, followed by ": " and the arguments with entities decoded when there are any.
    // Plain or truncated text passes through unchanged.
    const Case cases[] = {
        {"<diag_root><diag id=\"A:B:SimStructSimStateLayoutMismatch\"><arguments><arg type=\"string\">Qel_Lib_motor_sub_msp</arg>"
         "<arg type=\"string\">mdlrefDW.rtb</arg><arg type=\"string\">holds 40 bytes, expected 48</arg></arguments></diag></diag_root>",
         "mdlrefDW.rtb holds 40 bytes, expected 48"},
        {"<diag_root><diag id=\"A:B:SimStructUnexpectedFunctionCall\"><arguments><arg type=\"string\">mdlZeroCrossings</arg>"
         "</arguments></diag></diag_root>",
         "unexpected call of mdlZeroCrossings"},
        {"<diag_root><diag id=\"Test:Failed\"><arguments></arguments></diag></diag_root>", "Failed"},
        {"<diag_root><diag id=\"Test:Other\"><arguments><arg type=\"string\">a &lt;b&gt; &amp; c</arg></arguments></diag></diag_root>",
         "Other: a <b> & c"},
        {"plain text stays", "plain text stays"},
        {"<diag_root><diag id=\"cut", "<diag_root><diag id=\"cut"},
    };
    for (const Case& c : cases) EXPECT_EQ(qelhost::readableStatus(c.status), c.expected) << c.status;
}
