// The run operations (slot 22) as the VM calls them, on both builds: the
// argument taken off the VM's stack and converted, the plugin function
// called, the result written after it; true on every path, with the VM's
// stack kept, and nothing allocated on the way. Object references in and out
// are in script_values_test.cpp.
#include "binding_fixture.h"
#include "host_call.h"
#include "windows_shims.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {
std::atomic<unsigned> operatorNewCalls{0};
} // namespace

// Counts every allocation of the test program, the test build of the plugin
// included. Kept out of line, so that the compiler pairs each new with its
// delete and not with the free inside.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++operatorNewCalls;
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace bindingtest {
namespace {

using e2e::Windows;

class RunOperationTest : public RegisteredPlugin {
  protected:
    void SetUp() override {
        RegisteredPlugin::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The VM's own string cache, which records each reference it sets and
        // keeps at most 63 characters of a text.
        testhost::InstallRoutine(host::SetStringCacheRef.address,
                                 VmRoutineAddress(VmRoutineSetStringCacheRef));
    }

    void ExpectArgumentTakenFrom(const VmStack& stack) {
        const VmValueLog* values = VmValuesRecorded();
        EXPECT_EQ(values->argumentOffsetCalls, 1u);
        EXPECT_EQ(values->argumentCalls, 1u);
        EXPECT_EQ(values->argumentList, stack.argumentList);
        EXPECT_EQ(values->argumentStack, &stack);
        EXPECT_EQ(values->argumentIndex, 0u);
        EXPECT_EQ(values->argumentOffset, VmFirstArgumentOffset);
    }
};

// The function hears the cache's text, not the VM's datum: the cache keeps 63
// characters of a longer text, and so does the console. The result is
// written only after the function has returned.
TEST_P(RunOperationTest, AStringArgumentReachesTheFunctionThroughTheStringCache) {
    const std::string script = "Hello from a script: " + std::string(80, 'x');
    const std::string cached = script.substr(0, 63);
    unsigned releasesAtPrint = 99;
    console->onPrint = [&](const testhost::PrintedChunk&) {
        releasesAtPrint = VmValuesRecorded()->releaseCount;
    };

    VmStack stack{};
    VmValue result = CallOver("PrintMessage", VmValue{2, Word(script.c_str())}, &stack);

    ExpectArgumentTakenFrom(stack);
    const VmValueLog* values = VmValuesRecorded();
    ASSERT_EQ(values->setCount, 1u);
    EXPECT_EQ(values->setTexts[0], script.c_str());
    EXPECT_EQ(console->ShownText(), cached);
    EXPECT_EQ(releasesAtPrint, 0u);
    ExpectNoneAfterOneRelease(result);

    VmForgetCalls();
    result = CallOver("ExecuteCommand", VmValue{2, Word(script.c_str())});
    ASSERT_EQ(console->commands.size(), 1u);
    EXPECT_EQ(console->commands[0].text, cached);
    ExpectNoneAfterOneRelease(result);
}

// Anything but a string (none included) reaches the function as a null text,
// which it takes as nothing to do.
TEST_P(RunOperationTest, ArgumentsOfOtherTypesArriveAsANullText) {
    const e2e::WorldReference* chest = e2e::FindWorldReference("chest");
    const VmValue arguments[] = {
        {0, 0},
        {3, 42},
        {1, Word("not a string")},
        {Word(WorldClassInfo()), 0},
        {Word(WorldClassInfo()), Word(chest->bound)},
    };
    for (const char* name : {"PrintMessage", "ExecuteCommand"}) {
        for (const VmValue& argument : arguments) {
            SCOPED_TRACE(std::string(name) + " with tag " + std::to_string(argument.typeTag));
            VmForgetCalls();
            VmValue result = CallOver(name, argument);
            const VmValueLog* values = VmValuesRecorded();
            ASSERT_EQ(values->setCount, 1u);
            EXPECT_EQ(values->setTexts[0], nullptr);
            ExpectNoneAfterOneRelease(result);
        }
    }
    EXPECT_TRUE(console->printed.empty());
    EXPECT_TRUE(console->commands.empty());
    EXPECT_EQ(game::LogContent(), "<missing>");
}

TEST_P(RunOperationTest, GetVersionsResultIsTagThreeWithTwo) {
    VmValue result = CallOver("GetVersion", game::None());
    EXPECT_EQ(result.typeTag, 3u);
    EXPECT_EQ(result.datum, 2u);
    const VmValueLog* values = VmValuesRecorded();
    ASSERT_EQ(values->releaseCount, 1u);
    EXPECT_EQ(values->released[0].datum, 99u);
    EXPECT_EQ(values->argumentCalls, 0u) << "nothing is taken off the stack";
}

host::ScriptValue* QV_THISCALL NoArgument(host::ArgumentList*, host::ScriptStack*, std::uint32_t,
                                          std::uint32_t) {
    return nullptr;
}

// A stack without the argument is the VM's fault, but costs no crash: the
// function hears a null text or None (the selection is cleared).
TEST_P(RunOperationTest, AMissingArgumentArrivesAsNothing) {
    testhost::Install(host::GetArgument, &NoArgument);
    const e2e::WorldReference* chest = e2e::FindWorldReference("chest");

    ExpectNoneAfterOneRelease(CallOver("PrintMessage", VmValue{2, Word("x")}));
    ASSERT_EQ(VmValuesRecorded()->setCount, 1u);
    EXPECT_EQ(VmValuesRecorded()->setTexts[0], nullptr);
    EXPECT_TRUE(console->printed.empty());

    VmForgetCalls();
    ExpectNoneAfterOneRelease(CallOver("SetSelectedReference", e2e::ReferenceArgument(chest)));
    EXPECT_TRUE(console->selectedHandles.empty());
    ASSERT_EQ(console->menuSelectionCalls.size(), 1u);
    EXPECT_EQ(console->menuSelectionCalls[0].argument, 0u);
    EXPECT_EQ(VmHandlePolicyRecorded()->count, 0u);
}

// thiscall with five stack words, popped by the callee; true in AL.
TEST_P(RunOperationTest, EachRunOperationPopsItsFiveArgumentsAndAnswersTrueInAl) {
    for (const game::ScriptFunction& scriptFunction : ScriptFunctions) {
        const char* name = scriptFunction.name;
        SCOPED_TRACE(name);
        VmStack stack{};
        VmMakeStack(&stack, VmValue{2, Word("")});
        VmValue result{3, 99};
        const std::uint32_t arguments[5] = {0x11111111, Word(VmRegistry()), 0x33333333,
                                            Word(&result), Word(&stack)};
        std::uint32_t eaxEdx[2] = {0xFFFFFFFF, 0};
        void* function = Function(name);
        EXPECT_EQ(HostCall(SlotAddress(function, 22), HostThiscall, function, arguments, 5, eaxEdx),
                  0);
        EXPECT_EQ(eaxEdx[0] & 0xFF, 1u);
    }
}

// The string reference lives in the call's own storage and the conversions
// keep nothing: a thousand rounds of the four run operations ask no heap for
// memory, neither the C runtime's nor (on the test build) the program's.
TEST_P(RunOperationTest, RunOperationsAllocateNothing) {
    const e2e::WorldReference* chest = e2e::FindWorldReference("chest");
    VmStack textStack{};
    VmStack referenceStack{};
    VmStack noStack{};
    VmMakeStack(&textStack, VmValue{2, Word("")});
    VmMakeStack(&referenceStack, e2e::ReferenceArgument(chest));
    VmMakeStack(&noStack, game::None());
    testhost::Set(host::ConsoleSelectionGlobal, chest->refHandle);
    e2e::PrepareReferenceResult();
    constexpr int Rounds = 1000;
    console->selectedHandles.reserve(Rounds);
    void* text = Function("PrintMessage");
    void* referenceArgument = Function("SetSelectedReference");
    void* referenceResult = Function("GetSelectedReference");
    void* integer = Function("GetVersion");

    const unsigned newBefore = operatorNewCalls.load();
    const unsigned heapBefore = Windows().heapRequests;
    unsigned answeredTrue = 0;
    for (int i = 0; i < Rounds; ++i) {
        VmValue out{0, 0};
        answeredTrue += VmCallSlot22(text, VmRegistry(), &out, &textStack);
        answeredTrue += VmCallSlot22(referenceArgument, VmRegistry(), &out, &referenceStack);
        answeredTrue += VmCallSlot22(referenceResult, VmRegistry(), &out, &noStack);
        answeredTrue += VmCallSlot22(integer, VmRegistry(), &out, &noStack);
    }
    EXPECT_EQ(operatorNewCalls.load(), newBefore);
    EXPECT_EQ(Windows().heapRequests, heapBefore);
    EXPECT_EQ(VmHeap()->allocations, 0u);
    EXPECT_EQ(answeredTrue, 4u * Rounds);
    EXPECT_EQ(console->selectedHandles.size(), std::size_t{Rounds});
}

QV_ON_BOTH_BUILDS(RunOperationTest);

} // namespace
} // namespace bindingtest
