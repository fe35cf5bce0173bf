// The script functions are written once on each side: the plugin's list that
// registration expands, the tests' table that every test and the session
// runner read, and the script source that script authors compile against.
// This test holds the three together: the same names in the same order, with
// the same signatures.
#include "binding/script_functions.h"
#include "binding_fixture.h"
#include "parser.h"
#include "script_functions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace bindingtest {
namespace {

using game::ScriptType;

// One function reduced to what all three sources can state: its name, its parameter count, the
// type of parameter 0 and its result type. The defaulted == compares member by member, so two
// vectors of these are equal only with the same functions in the same order.
struct Listed {
    std::string name;
    std::uint32_t parameterCount;
    ScriptType parameter;
    ScriptType result;
    bool operator==(const Listed&) const = default;
};

// A script type that no native function here takes or gives.
constexpr ScriptType Unknown = static_cast<ScriptType>(-1);

// The four names are indexed by the enum's value, so they must follow the order of ScriptType's
// values; only the Unknown sentinel is caught before that index.
std::ostream& operator<<(std::ostream& out, ScriptType type) {
    const char* names[] = {"None", "String", "Integer", "Reference"};
    return out << (type == Unknown ? "unknown" : names[static_cast<int>(type)]);
}

// Prints, for example, "Integer GetVersion(0: None)" in gtest's failure messages. A function
// without a parameter shows None.
std::ostream& operator<<(std::ostream& out, const Listed& function) {
    return out << function.result << " " << function.name << "(" << function.parameterCount << ": "
               << function.parameter << ")";
}

// --- the plugin's list -------------------------------------------------------------

template <typename T> constexpr ScriptType TypeOf() {
    // A callback type that matches none of these branches stops the build at the static_assert,
    // rather than yielding Unknown.
    if constexpr (std::is_void_v<T>) {
        return ScriptType::None;
    } else if constexpr (std::is_same_v<T, host::StringCacheRef>) {
        return ScriptType::String;
    } else if constexpr (std::is_same_v<T, unsigned long>) {
        return ScriptType::Integer;
    } else {
        static_assert(std::is_same_v<T, host::TESObjectREFR*>, "a type the table lacks");
        return ScriptType::Reference;
    }
}

// The signature reaches the macro in parentheses, so "void signature" forms the function type
// void(T) and this specialisation takes T back out, even when T contains commas.
template <typename T> struct InParentheses;
template <typename T> struct InParentheses<void(T)> { using Type = T; };

// Only a pointer to a function whose first parameter is StaticFunctionTag* has a definition; any
// other shape fails to compile. The tag itself is not counted in the parameter count.
template <typename Callback> struct Describe;
template <typename Result, typename... Parameters>
struct Describe<Result (*)(host::StaticFunctionTag*, Parameters...)> {
    static Listed As(const char* name) {
        // Describe records the type of parameter 0 only, so a second parameter could differ
        // unnoticed; the assertion keeps it from arising.
        static_assert(sizeof...(Parameters) <= 1, "the table holds the type of parameter 0 only");
        ScriptType parameter = ScriptType::None;
        if constexpr (sizeof...(Parameters) == 1) {
            parameter = TypeOf<std::tuple_element_t<0, std::tuple<Parameters...>>>();
        }
        return Listed{name, sizeof...(Parameters), parameter, TypeOf<Result>()};
    }
};

// There is one push_back for each entry of QV_SCRIPT_FUNCTIONS, in the macro's order. The callback
// argument is ignored; only the stringised name and the signature are used.
std::vector<Listed> PluginList() {
    std::vector<Listed> list;
#define QV_DESCRIBE(name, callback, signature)                                                     \
    list.push_back(Describe<InParentheses<void signature>::Type>::As(#name));
    QV_SCRIPT_FUNCTIONS(QV_DESCRIBE)
#undef QV_DESCRIBE
    return list;
}

// --- the tests' table -------------------------------------------------------------

std::vector<Listed> TestTable() {
    std::vector<Listed> list;
    for (const game::ScriptFunction& function : ScriptFunctions) {
        list.push_back(
            Listed{function.name, function.parameterCount, function.parameter, function.result});
    }
    return list;
}

// --- the script source ------------------------------------------------------------

ScriptType FromScript(const pexc::Type& type) {
    using Kind = pexc::Type::Kind;
    // Arrays of any kind become Unknown, so they can never equal an entry of the table.
    if (type.isArray) {
        return Unknown;
    }
    switch (type.kind) {
    case Kind::None:
        return ScriptType::None;
    case Kind::String:
        return ScriptType::String;
    case Kind::Int:
        return ScriptType::Integer;
    case Kind::Object:
        if (type.objectName == "ObjectReference") {
            return ScriptType::Reference;
        }
        break;
    default:
        break;
    }
    return Unknown;
}

pexc::Script ReadScriptSource() {
    // A file that cannot be opened fails the expectation with its path, and parsing still goes on
    // with the empty text. A read that ends at end-of-file counts as good.
    std::ifstream file(QUORVANE_SCRIPT_SOURCE, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_TRUE(file.good() || file.eof()) << QUORVANE_SCRIPT_SOURCE;
    return pexc::ParseScript(text.str(), "Ulvaric.psc");
}

TEST(ScriptFunctionListTest, ThePluginsListIsTheTestsTable) {
    EXPECT_EQ(PluginList(), TestTable());
}

// A function without parameters is listed as taking None, so that it compares equal to the table's
// entry for it.
TEST(ScriptFunctionListTest, TheScriptSourceDeclaresTheTestsTableAsGlobalNatives) {
    const pexc::Script script = ReadScriptSource();
    EXPECT_EQ(script.name, "Ulvaric");
    std::vector<Listed> declared;
    for (const pexc::Function& function : script.functions) {
        SCOPED_TRACE(function.name);
        EXPECT_TRUE(function.isGlobal);
        EXPECT_TRUE(function.isNative);
        EXPECT_LE(function.parameters.size(), 1u);
        declared.push_back(
            Listed{function.name, static_cast<std::uint32_t>(function.parameters.size()),
                   function.parameters.empty() ? ScriptType::None
                                               : FromScript(function.parameters[0].type),
                   FromScript(function.returnType)});
    }
    EXPECT_EQ(declared, TestTable());
}

} // namespace
} // namespace bindingtest
