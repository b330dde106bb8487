/*
 * Tests the structure the host hands to plug-in blocks: a root holds the model info that its
 * children share, and each child carries a dispatcher, registrar slots and run-time buffers. A
 * RecordingHost attaches to one structure, swaps its own recording functions into the slots, and
 * puts the structure's own functions back when destroyed. Without it, the structure's own
 * dispatcher answers each host code by writing through the pointer argument. Arguments are fetched
 * from a table of data pointers that must follow each set and clear. Registration services are
 * recorded by the child's host only, while plug-in events go to one list shared by every test.
 */
#include "host/testing/plugin_events.h"
#include "host/testing/recording_host.h"
#include "host/block_structure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "runtime/model_instance.h"

namespace {

using qelhost::BlockStructure;
using qelhost::HostOptions;
using qelhost::RecordingHost;

// Calls the dispatcher slot through the SimStruct, as a block would; only valid while that slot is
// filled, so tests that turn the dispatcher off read the slots directly instead.
int dispatch(BlockStructure& structure, int code, int intArg, void* ptrArg) {
    SimStruct* block = structure.get();
    return block->dispatcher(block, code, intArg, ptrArg);
}

// A top model with tasks at 0, 1e-5 and 1e-4 s and one child block under it, each watched by a
// test host; the child's host has the given options.
struct TwoLevels {
    // The child is built with a pointer to root, so root is declared first. The three top tasks
    // set up here are the ones child task ids are mapped onto in
    // ChildTasksMapToTopTasksAndConstantRateIsAlwaysDue.
    explicit TwoLevels(HostOptions options = {}) : root("top"), child("child_msp", &root), host(child, std::move(options)) {
        root.setSampleTimes({0.0, 1e-5, 1e-4}, {0, 1, 2});
        root.setNumTasks(3);
    }
    BlockStructure root;
    BlockStructure child;
    // Watches the top structure so tests can check that a child's registrations reach only the
    // child's host.
    RecordingHost rootHost{root};
    RecordingHost host;
};

// A child points at the top structure both as root and as parent, and uses the top's model info by
// pointer instead of keeping its own.
TEST(HostBlockStructure, ChildSharesTheRootsModelInfoAndErrorStatus) {
    TwoLevels levels;
    SimStruct* child = levels.child.get();
    EXPECT_EQ(child->root, levels.root.get());
    EXPECT_EQ(child->parent, levels.root.get());
    EXPECT_EQ(child->mdlInfo, levels.root.get()->mdlInfo);
    ASSERT_NE(child->mdlInfo->errorBuffer, nullptr);
    // Every byte of the shared error buffer starts at zero, so no error is reported before a block
    // writes one.
    for (int i = 0; i < kErrorBufferBytes; ++i) ASSERT_EQ(child->mdlInfo->errorBuffer[i], 0);
    EXPECT_STREQ(child->modelName, "child_msp");
}

TEST(HostBlockStructure, DispatcherLogsWhatEachPointerHeld) {
    TwoLevels levels;
    BlockStructure& block = levels.child;
    int zero = 0;
    uint8_t reuse = 2;
    // Three option bytes are logged as one value, lowest byte first: 1 | 2 << 8 | 3 << 16 =
    // 0x030201.
    uint8_t optim[3] = {1, 2, 3};
    const char* names[1] = {""};
    UnitRegistration unit = {"rad/s", 99};
    // The second entry's last field is null; it comes back with no owner, while the first keeps
    // "model".
    const IdentifierEntry entries[2] = {{"abc", 16, 0, -1, 0, "model"}, {"model", 17, 0, 0, 0, nullptr}};
    IdentifierListRecord identifiers = {"model", entries, 2};
    EXPECT_EQ(dispatch(block, kHostCodeInputPortSetup, 1, &zero), 1);
    EXPECT_EQ(dispatch(block, kHostCodeOutputReuse, 0, &reuse), 1);
    EXPECT_EQ(dispatch(block, kHostCodeOutputOptim, 0, optim), 1);
    EXPECT_EQ(dispatch(block, kHostCodeWorkNamesB, 0, names), 1);
    EXPECT_EQ(dispatch(block, kHostCodeUnits, 0, &unit), 1);
    EXPECT_EQ(dispatch(block, kHostCodeIdentifiers, 0, &identifiers), 1);
    // The dispatcher takes a non-const pointer, so the literal's constness is cast away; the host
    // only reads it here.
    EXPECT_EQ(dispatch(block, kHostCodeVersion, 0, const_cast<char*>("10.0")), 1);
    EXPECT_EQ(dispatch(block, 4242, 7, nullptr), 1);   // unknown codes are notifications

    const auto& log = levels.host.dispatcherLog();
    // One entry per call in call order, the unknown code included.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[0].code, kHostCodeInputPortSetup);
    EXPECT_EQ(log[0].intArg, 1);
    EXPECT_EQ(log[0].value, 0);
    EXPECT_EQ(log[1].value, 2);
    EXPECT_EQ(log[2].value, 0x030201);
    EXPECT_EQ(log[3].text, "");
    // An empty name is still logged as a pointer given, unlike the null pointer of the unknown
    // code.
    EXPECT_TRUE(log[3].pointerGiven);
    EXPECT_EQ(log[4].text, "rad/s");
    EXPECT_EQ(unit.result, 0);   // the first unit the host has seen
    EXPECT_EQ(log[5].value, 2);
    EXPECT_EQ(log[6].text, "10.0");
    EXPECT_EQ(log[7].code, 4242);
    EXPECT_FALSE(log[7].pointerGiven);

    // The identifier list is kept apart from the log, with its model name, count and each entry's
    // owner and value.
    ASSERT_TRUE(levels.host.identifierList().has_value());
    const auto& list = *levels.host.identifierList();
    EXPECT_EQ(list.modelName, "model");
    EXPECT_EQ(list.count, 2);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].owner, std::optional<std::string>("model"));
    EXPECT_EQ(list.entries[1].owner, std::nullopt);
    EXPECT_EQ(list.entries[0].value, -1);
}

// Without a test host: what the engine and qelsim get. Every answer written over garbage.
TEST(HostBlockStructure, ProductionHostAnswersOnItsOwn) {
    BlockStructure root("top");
    BlockStructure child("child_msp", &root);
    SimStruct* block = child.get();
    // A structure built without a test host has no observer, yet every optional slot below is
    // filled by the structure itself.
    EXPECT_EQ(child.observer(), nullptr);
    for (void* piece : {reinterpret_cast<void*>(block->dispatcher), block->extension, reinterpret_cast<void*>(block->registerNumDWork),
                        reinterpret_cast<void*>(block->registerDataTypeSize), reinterpret_cast<void*>(block->registerInputPortDimensions),
                        reinterpret_cast<void*>(block->registerOutputPortDimensions)})
        EXPECT_NE(piece, nullptr);

    // Each out value starts as this pattern, so a passing check shows the host wrote the answer
    // instead of leaving a zero.
    int garbage = 0x5A5A5A5A;
    int firstType = garbage, secondType = garbage, tid = garbage;
    void* context = &garbage;
    UnitRegistration a = {"V", garbage}, b = {"A", garbage}, c = {"V", garbage};
    const IdentifierListRecord identifiers = {"model", nullptr, 0};
    // Work record type ids are handed out in sequence: 100 for the first request, 101 for the
    // next.
    EXPECT_EQ(block->dispatcher(block, kHostCodeWorkRecordType, 0, &firstType), 1);
    EXPECT_EQ(block->dispatcher(block, kHostCodeWorkRecordType, 0, &secondType), 1);
    EXPECT_EQ(block->dispatcher(block, kHostCodeContext, 0, &context), 1);
    EXPECT_EQ(block->dispatcher(block, kHostCodeContextTid, 0, &tid), 1);
    // Units are numbered by expression: "V" gets 0, "A" gets 1 and the repeated "V" gets its first
    // number back.
    for (UnitRegistration* unit : {&a, &b, &c}) EXPECT_EQ(block->dispatcher(block, kHostCodeUnits, 0, unit), 1);
    // Sizes start is answered with 1 even with no pointer to write through.
    EXPECT_EQ(block->dispatcher(block, kHostCodeSizesStart, -1, nullptr), 1);
    EXPECT_EQ(block->dispatcher(block, kHostCodeIdentifiers, 0, const_cast<IdentifierListRecord*>(&identifiers)), 1);
    EXPECT_EQ(block->dispatcher(block, 4242, 7, nullptr), 1);
    EXPECT_EQ(firstType, 100);
    EXPECT_EQ(secondType, 101);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(tid, 0);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(b.result, 1);
    EXPECT_EQ(c.result, 0);

    // allocateRunTime sizes each work vector from its type id and width, so the id's byte size
    // must be registered before it runs; an unregistered id throws, as
    // WorkVectorGetsTheBytesRegisteredForItsType shows.
    ASSERT_EQ(block->registerNumDWork(block, 1), 1);
    EXPECT_EQ(block->registerDataTypeSize(block, firstType, 16), 1);
    block->dwork[0].dataTypeId = firstType;
    block->dwork[0].width = 2;
    child.allocateRunTime();
    EXPECT_NE(block->dwork[0].array, nullptr);
    // The argument fetch works the same with no test host attached.
    child.setArgument(0, std::vector<double>{2.5});
    const double* data = nullptr;
    EXPECT_EQ(block->dispatcher(block, kHostCodeArgument, 0, &data), 1);
    EXPECT_EQ(data, child.argumentData(0));
}

// A test host puts its own functions into the structure's slots; when it goes, the structure has
// its own back and tells no one of its service calls.
TEST(HostBlockStructure, TestHostGivesThePiecesBackWhenItGoes) {
    BlockStructure root("top");
    BlockStructure child("child_msp", &root);
    SimStruct* block = child.get();
    // A full copy of the structure before any host attaches, so each slot can be compared once the
    // host is gone.
    const SimStruct own = *block;
    {
        HostOptions nothing;
        nothing.dispatcher = false;
        nothing.extensionRecord = false;
        nothing.workVectorCounter = false;
        // With these options off, the host empties the dispatcher slot instead of leaving the
        // structure's own.
        RecordingHost host(child, nothing);
        EXPECT_NE(child.observer(), nullptr);
        EXPECT_EQ(block->dispatcher, nullptr);
        // The port-count registrar is replaced by the host's recording one even with every option
        // off.
        EXPECT_NE(block->registerNumInputPorts, own.registerNumInputPorts);   // recorded
        // A structure takes one test host at a time; a second one throws while the first is
        // attached.
        EXPECT_THROW(RecordingHost{child}, std::logic_error);                  // one test host a structure
    }
    // Leaving the scope destroyed the host, which detached itself and restored each slot saved
    // above.
    EXPECT_EQ(child.observer(), nullptr);
    EXPECT_EQ(block->dispatcher, own.dispatcher);
    EXPECT_EQ(block->extension, own.extension);
    EXPECT_EQ(block->registerNumInputPorts, own.registerNumInputPorts);
    EXPECT_EQ(block->registerNumOutputPorts, own.registerNumOutputPorts);
    EXPECT_EQ(block->registerInputPortDimensions, own.registerInputPortDimensions);
    EXPECT_EQ(block->registerOutputPortDimensions, own.registerOutputPortDimensions);
    EXPECT_EQ(block->registerNumDWork, own.registerNumDWork);
    EXPECT_EQ(block->registerDataTypeSize, own.registerDataTypeSize);
    const ssMethod method = [](SimStruct*) {};
    slmrRegisterSystemResetMethod(block, method);   // would reach the host that is gone
    EXPECT_EQ(block->methods.systemReset, method);
    // The restored registrar is the structure's own and still accepts a count.
    EXPECT_EQ(block->registerNumInputPorts(block, 1), 1);
}

// A set argument is answered with 1 and its data pointer; anything else with 0 and no write.
TEST(HostBlockStructure, ArgumentFetchAnswersTheDataOrZero) {
    TwoLevels levels;
    BlockStructure& block = levels.child;
    const std::vector<double> values = {1.0, 2.0, 3.0};
    block.setArgument(1, values);
    const double* data = nullptr;
    EXPECT_EQ(dispatch(block, kHostCodeArgument, 1, &data), 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[2], 3.0);
    EXPECT_EQ(data, block.argumentData(1));

    const double* unset = nullptr;
    EXPECT_EQ(dispatch(block, kHostCodeArgument, 0, &unset), 0);   // a gap below a set argument
    EXPECT_EQ(dispatch(block, kHostCodeArgument, 2, &unset), 0);
    // A negative index is refused like an unset one, leaving the out pointer null.
    EXPECT_EQ(dispatch(block, kHostCodeArgument, -1, &unset), 0);
    EXPECT_EQ(unset, nullptr);

    // Same width: changed in place, so the pointer a block fetched stays valid.
    block.setArgument(1, std::vector<double>{4.0, 5.0, 6.0});
    // Same width, same storage: the earlier fetched pointer now reads the new values.
    EXPECT_EQ(block.argumentData(1), data);
    EXPECT_EQ(data[0], 4.0);
    // Clearing empties the slot, so the fetch answers 0 as for an argument never set.
    block.clearArgument(1);
    EXPECT_EQ(dispatch(block, kHostCodeArgument, 1, &unset), 0);
    EXPECT_TRUE(levels.host.dispatcherLog().empty());   // the run path is not logged by default
}

// The fetch answers from a table of data pointers kept beside the arguments: it must follow every
// change of an argument, including one that moves its data.
TEST(HostBlockStructure, ArgumentFetchFollowsEveryChange) {
    TwoLevels levels;
    BlockStructure& block = levels.child;
    // Checks on each fetch that a nonzero answer comes with a pointer and a zero answer without
    // one.
    const auto fetched = [&block](int k) {
        const double* data = nullptr;
        const int answer = dispatch(block, kHostCodeArgument, k, &data);
        EXPECT_EQ(answer != 0, data != nullptr) << "argument " << k;
        return data;
    };
    block.setArgument(2, std::vector<double>{1.0});
    const double* first = fetched(2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, 1.0);

    block.setArgument(2, std::vector<double>(50, 7.0));   // another width: new storage
    const double* wider = fetched(2);
    ASSERT_NE(wider, nullptr);
    EXPECT_EQ(wider, block.argumentData(2));
    EXPECT_EQ(wider[49], 7.0);

    // Setting index 5 grows the table; indices 3 and 4 stay empty and answer null.
    block.setArgument(5, std::vector<double>{3.0});       // growing the table keeps argument 2
    EXPECT_EQ(fetched(2), wider);
    EXPECT_EQ(fetched(4), nullptr);
    EXPECT_EQ(*fetched(5), 3.0);

    block.setArgument(2, std::vector<double>{});          // empty: nothing to hand over
    EXPECT_EQ(fetched(2), nullptr);
    block.clearArgument(5);
    EXPECT_EQ(fetched(5), nullptr);
    block.clearArgument(9);                                // beyond the table: no effect
    // A cleared slot can be set again and is fetched with its new data.
    block.setArgument(5, std::vector<double>{4.0});
    EXPECT_EQ(*fetched(5), 4.0);

    const double* untouched = nullptr;
    EXPECT_EQ(dispatch(block, kHostCodeArgument, 5, nullptr), 0);   // nowhere to write the answer
    // An index far beyond the table is refused without writing through the pointer.
    EXPECT_EQ(dispatch(block, kHostCodeArgument, 1 << 30, &untouched), 0);
    EXPECT_EQ(untouched, nullptr);
}

// With logRunPath on, each fetch is logged with its answer, and the log's value holds the
// requested index.
TEST(HostBlockStructure, ArgumentFetchIsLoggedWhenAskedFor) {
    HostOptions options;
    options.logRunPath = true;
    TwoLevels levels(options);
    levels.child.setArgument(0, std::vector<double>{1.0});
    const double* data = nullptr;
    dispatch(levels.child, kHostCodeArgument, 0, &data);
    dispatch(levels.child, kHostCodeArgument, 3, &data);
    const auto& log = levels.host.dispatcherLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].answer, 1);
    // The unset index 3 is logged as asked, with answer 0.
    EXPECT_EQ(log[1].value, 3);
    EXPECT_EQ(log[1].answer, 0);
}

TEST(HostBlockStructure, SettableAnswers) {
    struct Case {
        const char* name;
        HostOptions options;
        int code;
        int expectedAnswer;
        int expectedWritten;   // what the host wrote through the pointer
    };
    // Builds options from the defaults with one field changed, so each case lists only what it
    // alters.
    const auto with = [](auto change) {
        HostOptions options;
        change(options);
        return options;
    };
    // Each case pairs one option with the answer and the value written through the pointer; the
    // refused work record type writes kHostRefused but still answers 1.
    const Case cases[] = {
        {"work record type handed out", {}, kHostCodeWorkRecordType, 1, 100},
        {"work record type refused", with([](HostOptions& o) { o.refuseWorkRecordType = true; }), kHostCodeWorkRecordType, 1, kHostRefused},
        {"context task id", with([](HostOptions& o) { o.contextTid = -2; }), kHostCodeContextTid, 1, -2},
        {"sizes start", {}, kHostCodeSizesStart, 1, 0},
        {"sizes start refused", with([](HostOptions& o) { o.sizesStartAnswer = 0; }), kHostCodeSizesStart, 0, 0},
        {"identifier list refused", with([](HostOptions& o) { o.refuseIdentifierList = true; }), kHostCodeIdentifiers, 0, 0},
        {"answer replaced", with([](HostOptions& o) { o.answers = {{kHostCodeBlockSetup, 0}}; }), kHostCodeBlockSetup, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoLevels levels(c.options);
        int written = 0;
        IdentifierListRecord emptyList = {"model", nullptr, 0};
        void* pointer = &written;
        // Sizes start is called with no pointer, so written stays 0 and only the answer is
        // checked.
        if (c.code == kHostCodeSizesStart) pointer = nullptr;
        // The identifier code needs a record to read, so it gets an empty list and written stays
        // 0.
        if (c.code == kHostCodeIdentifiers) pointer = &emptyList;
        EXPECT_EQ(dispatch(levels.child, c.code, 0, pointer), c.expectedAnswer);
        EXPECT_EQ(written, c.expectedWritten);
    }
}

// Refusing units writes kHostRefused into the result field; the call itself is not checked.
TEST(HostBlockStructure, UnitsRefusedOrNumberedByExpression) {
    HostOptions refusing;
    refusing.refuseUnits = true;
    TwoLevels refused(refusing);
    UnitRegistration unit = {"", 0};
    dispatch(refused.child, kHostCodeUnits, 0, &unit);
    EXPECT_EQ(unit.result, kHostRefused);

    TwoLevels levels;
    UnitRegistration a = {"", -1}, b = {"m", -1}, c = {"", -1};
    dispatch(levels.child, kHostCodeUnits, 0, &a);
    dispatch(levels.child, kHostCodeUnits, 0, &b);
    dispatch(levels.child, kHostCodeUnits, 0, &c);
    // A repeated expression gets its first number back: a and c share 0, b gets 1.
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(b.result, 1);
    EXPECT_EQ(c.result, 0);
}

// The context pointer from the options is handed back through the out pointer; the model map
// pointer the block passes is what modelMap() returns.
TEST(HostBlockStructure, ContextPointerAndMapAreHandedOver) {
    int context = 0;
    HostOptions options;
    options.context = &context;
    TwoLevels levels(options);
    void* answered = nullptr;
    dispatch(levels.child, kHostCodeContext, 0, &answered);
    EXPECT_EQ(answered, &context);
    int fakeMap = 0;
    dispatch(levels.child, kHostCodeModelMap, 0, &fakeMap);
    EXPECT_EQ(static_cast<const void*>(levels.host.modelMap()), &fakeMap);
}

TEST(HostBlockStructure, OptionalPiecesCanBeLeftOut) {
    HostOptions options;
    options.dispatcher = false;
    options.extensionRecord = false;
    options.workVectorCounter = false;
    options.typeSizeRegistrar = false;
    options.dimensionRegistrars = false;
    TwoLevels levels(options);
    const SimStruct* block = levels.child.get();
    EXPECT_EQ(block->dispatcher, nullptr);
    EXPECT_EQ(block->extension, nullptr);
    EXPECT_EQ(block->registerNumDWork, nullptr);
    EXPECT_EQ(block->registerDataTypeSize, nullptr);
    EXPECT_EQ(block->registerInputPortDimensions, nullptr);
    EXPECT_EQ(block->registerOutputPortDimensions, nullptr);
    // Port-count registrars are not among the optional pieces and stay filled.
    EXPECT_NE(block->registerNumInputPorts, nullptr);

    TwoLevels full;
    EXPECT_NE(full.child.get()->dispatcher, nullptr);
    EXPECT_NE(full.child.get()->extension, nullptr);
    // options() can be changed on a live host; applyOptions installs the dispatcher on the
    // structure it watches.
    levels.host.options().dispatcher = true;
    levels.host.applyOptions();
    EXPECT_NE(block->dispatcher, nullptr);
}

// A negative count returns 0 and leaves the size, the port array and the port-counts flag as they
// were.
TEST(HostBlockStructure, NegativePortCountIsRefusedAndChangesNothing) {
    TwoLevels levels;
    SimStruct* block = levels.child.get();
    EXPECT_EQ(block->registerNumInputPorts(block, -1), 0);
    EXPECT_EQ(block->sizes[kSizeNumInputPorts], 0);
    EXPECT_EQ(block->inputs, nullptr);
    EXPECT_EQ(block->blockFlags & kBlockFlagPortCountsSet, 0u);

    // Two input ports are allocated, each with width 0 and no data yet.
    ASSERT_EQ(block->registerNumInputPorts(block, 2), 1);
    ASSERT_EQ(block->registerNumOutputPorts(block, 0), 1);
    EXPECT_EQ(block->sizes[kSizeNumInputPorts], 2);
    EXPECT_NE(block->blockFlags & kBlockFlagPortCountsSet, 0u);
    ASSERT_NE(block->inputs, nullptr);
    EXPECT_EQ(block->inputs[1].width, 0);
    EXPECT_EQ(block->inputs[1].data, nullptr);
    // Zero output ports is accepted and sets the flag, but allocates no port array.
    EXPECT_EQ(block->outputs, nullptr);
    // A later negative count is refused and keeps the previous count of 0.
    EXPECT_EQ(block->registerNumOutputPorts(block, -3), 0);
    EXPECT_EQ(block->sizes[kSizeNumOutputPorts], 0);
}

// Widths are stored only for ports that exist; an index past the count, a negative index or null
// dimensions return 0.
TEST(HostBlockStructure, DimensionRegistrarStoresWidthsOfExistingPorts) {
    TwoLevels levels;
    SimStruct* block = levels.child.get();
    block->registerNumInputPorts(block, 2);
    block->registerNumOutputPorts(block, 1);
    const int three[1] = {3};
    const DimensionsInfo dims = {3, 1, three};
    EXPECT_EQ(block->registerInputPortDimensions(block, 1, &dims), 1);
    EXPECT_EQ(block->registerOutputPortDimensions(block, 0, &dims), 1);
    EXPECT_EQ(block->inputs[1].width, 3);
    EXPECT_EQ(block->outputs[0].width, 3);
    EXPECT_EQ(block->registerInputPortDimensions(block, 2, &dims), 0);
    EXPECT_EQ(block->registerOutputPortDimensions(block, -1, &dims), 0);
    EXPECT_EQ(block->registerInputPortDimensions(block, 0, nullptr), 0);
}

// A type size may be registered only for an id the dispatcher handed out and only with a size of
// zero or more.
TEST(HostBlockStructure, WorkVectorGetsTheBytesRegisteredForItsType) {
    TwoLevels levels;
    SimStruct* block = levels.child.get();
    ASSERT_EQ(block->registerNumDWork(block, 1), 1);
    int typeId = 0;
    dispatch(levels.child, kHostCodeWorkRecordType, 0, &typeId);
    int secondId = 0;
    dispatch(levels.child, kHostCodeWorkRecordType, 0, &secondId);
    EXPECT_NE(secondId, typeId);
    EXPECT_EQ(block->registerDataTypeSize(block, 555, 8), 0);      // never handed out
    EXPECT_EQ(block->registerDataTypeSize(block, typeId, -1), 0);
    EXPECT_EQ(block->registerDataTypeSize(block, typeId, 328), 1);
    block->dwork[0].dataTypeId = typeId;
    block->dwork[0].width = 1;
    levels.child.allocateRunTime();
    ASSERT_NE(block->dwork[0].array, nullptr);
    // The work vector is aligned for any scalar type and starts zeroed over all 328 registered
    // bytes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block->dwork[0].array) % alignof(std::max_align_t), 0u);
    const auto* bytes = static_cast<const uint8_t*>(block->dwork[0].array);
    for (int i = 0; i < 328; ++i) ASSERT_EQ(bytes[i], 0);
    EXPECT_EQ(levels.child.typeSize(typeId), 328);
    EXPECT_EQ(levels.child.typeSize(0), 8);   // double
    EXPECT_EQ(levels.child.typeSize(8), 1);   // boolean
    // An id handed out without a registered size answers -1.
    EXPECT_EQ(levels.child.typeSize(secondId), -1);

    block->dwork[0].dataTypeId = secondId;   // handed out, size never registered
    EXPECT_THROW(levels.child.allocateRunTime(), std::runtime_error);
}

// allocateRunTime gives every port a buffer, even at width 0, and zeroes the continuous states.
TEST(HostBlockStructure, RunTimeMemoryFollowsTheRegistration) {
    TwoLevels levels;
    SimStruct* block = levels.child.get();
    block->registerNumInputPorts(block, 2);
    block->registerNumOutputPorts(block, 1);
    block->inputs[0].width = 3;
    block->outputs[0].width = 2;
    block->sizes[kSizeNumContStates] = 4;
    levels.child.allocateRunTime();
    EXPECT_EQ(block->inputs[0].data, levels.child.inputBuffer(0));
    EXPECT_NE(block->inputs[1].data, nullptr);   // width 0 still gets a data pointer
    EXPECT_EQ(block->outputs[0].data, levels.child.outputBuffer(0));
    ASSERT_NE(block->contStates, nullptr);
    ASSERT_NE(block->dX, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(block->contStates[i], 0.0);
    const double outside[3] = {1.0, 2.0, 3.0};
    // setInputData points the port at memory outside the structure, replacing its own buffer.
    levels.child.setInputData(0, outside);
    EXPECT_EQ(block->inputs[0].data, outside);
}

TEST(HostBlockStructure, ChildTasksMapToTopTasksAndConstantRateIsAlwaysDue) {
    TwoLevels levels;
    SimStruct* child = levels.child.get();
    // The third rate is infinite, so it counts as constant.
    levels.child.setSampleTimes({1e-5, 1e-4, INFINITY}, {1, 2, 3});
    // Child task ids 0, 1 and 2 map to top tasks 1, 2 and 3.
    levels.child.setChildToTopTids({1, 2, 3}, 3);
    EXPECT_EQ(slmrGetTopTidFromMdlRefChildTid(child, 2, 1), 3);
    EXPECT_EQ(slmrGetTopTidFromMdlRefChildTid(child, 1, 0), 2);
    EXPECT_EQ(slmrGetTopTidFromMdlRefChildTid(child, 0, 0), 1);
    // A child task id outside the table maps to -1.
    EXPECT_EQ(slmrGetTopTidFromMdlRefChildTid(child, 7, 0), -1);

    levels.root.setMajorTimeStep(true);
    EXPECT_TRUE(rateIsDueForTask(child, 3));    // constant: due with no sample hit at all
    EXPECT_FALSE(rateIsDueForTask(child, 2));
    // A rate is due in a major step once the top structure has a hit on that task; in minor steps
    // only the constant rate stays due.
    levels.root.setSampleHit(2, true);
    EXPECT_TRUE(rateIsDueForTask(child, 2));
    EXPECT_FALSE(rateIsDueForTask(child, 1));
    levels.root.setMajorTimeStep(false);
    EXPECT_FALSE(rateIsDueForTask(child, 2));
    EXPECT_TRUE(rateIsDueForTask(child, 3));
}

TEST(HostBlockStructure, RegistrationServicesAreRecordedPerBlock) {
    TwoLevels levels;
    SimStruct* block = levels.child.get();
    // Four 32-bit words, the top one above 2^31, to check that the log keeps them unsigned.
    const uint32_t checksum[4] = {0xECCD6036u, 0x15F03AB7u, 0xC02F073Cu, 0x5E0453D8u};
    const ssMethod method = [](SimStruct*) {};
    const ssIntMethod periodic = [](SimStruct*, int) {};
    slmrInitializeIOPortDataVectors(block, 2, 1);
    ssFxpSetU32BitRegionCompliant(block, 1);
    slmrModelRefRegisterSimStateChecksum(block, "model", checksum);
    slmrRegisterSystemInitializeMethod(block, method);
    slmrRegisterSystemResetMethod(block, method);
    slmrRegisterPeriodicOutputUpdateMethod(block, periodic);

    EXPECT_EQ(block->methods.systemInitialize, method);
    EXPECT_EQ(block->methods.systemReset, method);
    EXPECT_EQ(block->methods.periodicOutputUpdate, periodic);
    EXPECT_EQ(levels.host.fxpRegionCompliant(), 1);
    ASSERT_TRUE(levels.host.simStateChecksum().has_value());
    EXPECT_EQ(*levels.host.simStateChecksum(), (std::array<uint32_t, 4>{0xECCD6036u, 0x15F03AB7u, 0xC02F073Cu, 0x5E0453D8u}));
    EXPECT_EQ(levels.host.checksumModelName(), "model");

    const auto& calls = levels.host.registrations();
    // Six entries, one per service call above in call order; checksum words are logged as values.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].operation, "slmrInitializeIOPortDataVectors");
    EXPECT_EQ(calls[0].values, (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(calls[2].values[3], 0x5E0453D8);   // unsigned words stay unsigned
    EXPECT_EQ(calls[5].operation, "slmrRegisterPeriodicOutputUpdateMethod");
    // Nothing a child registers reaches the top structure's host.
    EXPECT_TRUE(levels.rootHost.registrations().empty());
}

// A bare SimStruct has no host bookkeeping: services fill its method slots, accept a null
// checksum, and the task mapping answers -1 with no table.
TEST(HostBlockStructure, ServicesOnAStructureWithoutHostBookkeepingOnlyTouchTheStructure) {
    SimStruct own = {};   // as a plug-in builds one for the command line
    const ssMethod method = [](SimStruct*) {};
    slmrRegisterSystemInitializeMethod(&own, method);
    ssFxpSetU32BitRegionCompliant(&own, 1);
    slmrInitializeIOPortDataVectors(&own, 1, 1);
    slmrModelRefRegisterSimStateChecksum(&own, "model", nullptr);
    EXPECT_EQ(own.methods.systemInitialize, method);
    EXPECT_EQ(slmrGetTopTidFromMdlRefChildTid(&own, 0, 0), -1);
}

TEST(HostBlockStructure, PluginEventsAreRecordedInOrder) {
    TwoLevels levels;
    // The event list is shared by the whole test run, so counting starts from its current size.
    const size_t before = qelhost::pluginEvents().size();
    EXPECT_EQ(slmrRunPluginEvent(levels.child.get(), "m", "START_OF_SIM_MODEL_MODELREF_ACCEL_EVENT"), 1);
    slmrRunPluginEvent(levels.child.get(), "m", "SIMSTATUS_TERMINATING_MODELREF_ACCEL_EVENT");
    const auto& events = qelhost::pluginEvents();
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before].block, levels.child.get());
    EXPECT_EQ(events[before].eventName, "START_OF_SIM_MODEL_MODELREF_ACCEL_EVENT");
    EXPECT_EQ(events[before + 1].eventName, "SIMSTATUS_TERMINATING_MODELREF_ACCEL_EVENT");
}

}  // namespace
