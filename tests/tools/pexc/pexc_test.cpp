// Tests of pexc, the declaration compiler (tools/pexc): what it writes is read back with the
// tests' own reader (pex_reader.h) and compared with declarations written out by hand here.
#include "compile.h"
#include "error.h"
#include "pex_reader.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using pexreader::FunctionDecl;
using pexreader::ParamDecl;
using pexreader::PexFile;
using pexreader::ScriptDecl;

namespace {

// Compilation time used by all three Golden tests: the writer test compiles with it, the reader
// test expects it back from the checked-in Golden.pex, and the command-line test passes it as
// SOURCE_DATE_EPOCH, so all three must agree with the time the golden file was written with.
constexpr std::uint64_t GoldenTime = 1704067200; // 2024-01-01T00:00:00Z

// Uses EXPECT rather than ASSERT because ASSERT_* can only be used in functions that return void.
// If the file cannot be opened, the stream reads nothing, so the caller gets an empty vector and
// its own comparison fails as well.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    // The file is opened in binary mode, so the bytes come back exactly as stored, with no newline
    // translation; the byte-for-byte comparisons with golden and expected output depend on this.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps every byte, including a byte order mark and CRLF, so a source file reaches the compiler
// exactly as it is on disk.
std::string ReadText(const fs::path& path) {
    std::vector<std::uint8_t> bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Binary mode writes test sources with their \r\n and other bytes unchanged. The ASSERT leaves
// only this helper on failure; the calling test keeps running, and its own checks then fail.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out) << "cannot write " << path;
}

// Returns bare file names, sorted, so tests can compare a folder's contents with a literal list
// whatever order the directory iterator yields.
std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder for one test, removed afterwards.
struct TempDir {
    // The name joins two random numbers so that tests run in parallel, or leftovers from earlier
    // runs, do not share a folder. create_directories throws if the folder cannot be made.
    TempDir() {
        std::random_device random;
        path = fs::temp_directory_path() /
               ("pexc-test-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path);
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor while a
    // test is unwinding.
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Copying is deleted because each copy's destructor would remove the same folder, possibly
    // while another copy still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Lets a test write dir / "A.psc" for a path inside the folder.
    fs::path operator/(const std::string& name) const { return path / name; }

    // Set once by the constructor; tests read it directly, for example to list the folder with
    // FilesIn.
    fs::path path;
};

// isGlobal and isNative keep their default of true, which matches the only kind of function the
// compiler accepts. The default empty doc equals what the reader returns for a function without a
// documentation comment.
FunctionDecl MakeFunction(std::string name, std::string returnType, std::vector<ParamDecl> params,
                          std::string doc = "") {
    FunctionDecl function;
    function.name = std::move(name);
    function.returnType = std::move(returnType);
    function.params = std::move(params);
    function.doc = std::move(doc);
    return function;
}

// Builds the expected declarations in one expression so the table of cases can hold them inline.
// The argument order is name, parent, hidden, conditional, doc, functions.
ScriptDecl MakeScript(std::string name, std::string parent, bool hidden, bool conditional,
                      std::string doc, std::vector<FunctionDecl> functions) {
    ScriptDecl decl;
    decl.name = std::move(name);
    decl.parent = std::move(parent);
    decl.hidden = hidden;
    decl.conditional = conditional;
    decl.doc = std::move(doc);
    decl.functions = std::move(functions);
    return decl;
}

// Compiles source as NAME.psc and reads the result back.
PexFile CompileAndRead(const std::string& source, const std::string& fileName,
                       std::uint64_t time = 0) {
    // fileName must carry the script's own name, because the compiler rejects a Scriptname that
    // does not match the file (see NameDoesNotMatchFile). Time defaults to 0 for tests that do not
    // check it.
    return pexreader::ReadPex(pexc::CompileSource(source, fileName, time));
}

// ---------------------------------------------------------------------------------------------
// Round trips: the declarations that come out are exactly those that went in.

struct RoundTripCase {
    // Also used by the name generator at the instantiation below, so it must be a valid gtest
    // name: letters, digits and underscores only.
    std::string name; // the test's name, and the script's
    std::string source;
    ScriptDecl expected;
};

// gtest calls this to print a parameter in failure messages, so a failing case is shown by its
// name and not by its whole source and expected structure.
void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << c.name;
}

// Generated case. Function i has no return type when i % 9 == 0, otherwise type i % 8, and i % 5
// parameters. For example, i = 7 returns "string [ ]", which reads back as String[], and has two
// parameters: p = 0 takes type 7 and p = 1 takes type (7 + 3) % 8 = 2, FLOAT, which reads back as
// Float.
RoundTripCase ManyFunctionsCase() {
    // 300 functions with every built-in type, arrays, object types and 0 to 4 parameters.
    const std::vector<std::pair<std::string, std::string>> types = {
        {"String", "String"}, {"int", "Int"},     {"FLOAT", "Float"},   {"bool", "Bool"},
        {"Actor", "Actor"},   {"int[]", "Int[]"}, {"Form[]", "Form[]"}, {"string [ ]", "String[]"}};
    // Starts with only the Scriptname line and an empty expected script; the loop appends each
    // source line and its expected FunctionDecl in step, so the order of the functions must match.
    RoundTripCase c{"ManyFunctions", "Scriptname ManyFunctions\n", {}};
    c.expected.name = "ManyFunctions";
    for (int i = 0; i < 300; ++i) {
        FunctionDecl function;
        function.name = "Function_" + std::to_string(i);
        std::string line;
        // Gives 34 of the 300 functions (i = 0, 9, …, 297) no return type; the reader reports
        // these as "None".
        if (i % 9 == 0) {
            function.returnType = "None";
        } else {
            // The first of each pair is spelled as it appears in the source, in odd case or with
            // spaces inside the brackets; the second is what the reader must give back. This shows
            // that built-in type names are normalized.
            const auto& [spelled, canonical] = types[static_cast<std::size_t>(i) % types.size()];
            line += spelled + " ";
            function.returnType = canonical;
        }
        line += "Function " + function.name + "(";
        // Gives each function between zero and four parameters.
        for (int p = 0; p < i % 5; ++p) {
            const auto& [spelled, canonical] =
                types[static_cast<std::size_t>(i + p * 3) % types.size()];
            std::string param = "arg" + std::to_string(p);
            line += (p ? ", " : "") + spelled + " " + param;
            function.params.push_back({param, canonical});
        }
        // Odd and even functions put the two flags in opposite order, so the compiler must accept
        // either order.
        line += i % 2 ? ") Global Native\n" : ") Native Global\n";
        c.source += line;
        c.expected.functions.push_back(function);
    }
    return c;
}

// Each case pins one rule. AnyCase shows that built-in types are normalized (STRING to String,
// float[] to Float[]) while the parent and object types keep their spelling ("quest",
// "objectreference"). DocComments shows that the text just inside the braces is trimmed but inner
// lines are kept, and that {} gives an empty doc. Layout shows that a byte order mark is skipped
// and a CRLF inside a doc becomes \n.
std::vector<RoundTripCase> RoundTripCases() {
    std::vector<RoundTripCase> cases = {
        {"NoFunctions", "Scriptname NoFunctions\n",
         MakeScript("NoFunctions", "", false, false, "", {})},
        {"NoFunctionsNoNewline", "Scriptname NoFunctionsNoNewline",
         MakeScript("NoFunctionsNoNewline", "", false, false, "", {})},
        {"Arrays",
         "Scriptname Arrays\n"
         "String[] Function Names(Int[] ids, Float[] weights, Bool[] flags) Global Native\n"
         "Actor[] Function Crowd(ObjectReference[] refs) Global Native\n"
         "Function Spaced(String [ ] spaced) Global Native\n",
         MakeScript("Arrays", "", false, false, "",
                    {MakeFunction("Names", "String[]",
                                  {{"ids", "Int[]"}, {"weights", "Float[]"}, {"flags", "Bool[]"}}),
                     MakeFunction("Crowd", "Actor[]", {{"refs", "ObjectReference[]"}}),
                     MakeFunction("Spaced", "None", {{"spaced", "String[]"}})})},
        {"ObjectTypes",
         "Scriptname ObjectTypes\n"
         "ObjectReference Function Find(Form base, Actor near) Global Native\n"
         "Function Use(Quest owner, MagicEffect effect, ObjectTypes self_type) Global Native\n",
         MakeScript(
             "ObjectTypes", "", false, false, "",
             {MakeFunction("Find", "ObjectReference", {{"base", "Form"}, {"near", "Actor"}}),
              MakeFunction(
                  "Use", "None",
                  {{"owner", "Quest"}, {"effect", "MagicEffect"}, {"self_type", "ObjectTypes"}})})},
        {"AllBuiltinTypes",
         "Scriptname AllBuiltinTypes\n"
         "String Function S(String s) Global Native\n"
         "Int Function I(Int i) Global Native\n"
         "Float Function F(Float f) Global Native\n"
         "Bool Function B(Bool b) Global Native\n"
         "Function N() Global Native\n",
         MakeScript("AllBuiltinTypes", "", false, false, "",
                    {MakeFunction("S", "String", {{"s", "String"}}),
                     MakeFunction("I", "Int", {{"i", "Int"}}),
                     MakeFunction("F", "Float", {{"f", "Float"}}),
                     MakeFunction("B", "Bool", {{"b", "Bool"}}), MakeFunction("N", "None", {})})},
        {"ExtendsQuest", "Scriptname ExtendsQuest extends Quest\n",
         MakeScript("ExtendsQuest", "Quest", false, false, "", {})},
        {"BothFlags", "Scriptname BothFlags Hidden Conditional\n",
         MakeScript("BothFlags", "", true, true, "", {})},
        {"BothFlagsReversed",
         "scriptname BothFlagsReversed extends ObjectReference conditional HIDDEN\n",
         MakeScript("BothFlagsReversed", "ObjectReference", true, true, "", {})},
        {"OnlyConditional", "Scriptname OnlyConditional extends Actor Conditional\n",
         MakeScript("OnlyConditional", "Actor", false, true, "", {})},
        {"OnlyHidden", "Scriptname OnlyHidden Hidden\n",
         MakeScript("OnlyHidden", "", true, false, "", {})},
        {"DocComments",
         "Scriptname DocComments\n"
         "{ The script's documentation,\n"
         "  on two lines. }\n"
         "; a line comment between declarations\n"
         "Int Function Count() Global Native\n"
         "\n"
         "; comments and blank lines may stand between a declaration and its documentation\n"
         "{Counts things.}\n"
         "Function Plain() Global Native\n"
         "Function Documented() Global Native\n"
         "{Braces {do not nest; and ; inside is text}\n"
         "Function EmptyDoc() Global Native\n"
         "{}\n",
         MakeScript(
             "DocComments", "", false, false, "The script's documentation,\n  on two lines.",
             {MakeFunction("Count", "Int", {}, "Counts things."), MakeFunction("Plain", "None", {}),
              MakeFunction("Documented", "None", {}, "Braces {do not nest; and ; inside is text"),
              MakeFunction("EmptyDoc", "None", {})})},
        {"AnyCase",
         "SCRIPTNAME AnyCase EXTENDS quest HIDDEN\n"
         "string FUNCTION Shout(INT times, bool[] Loudly, objectreference target) NATIVE GLOBAL\n"
         "fUnCtIoN Whisper() gLoBaL nAtIvE\n"
         "float[] function Measure(Float unit) native global\n",
         MakeScript(
             "AnyCase", "quest", true, false, "",
             {MakeFunction("Shout", "String",
                           {{"times", "Int"}, {"Loudly", "Bool[]"}, {"target", "objectreference"}}),
              MakeFunction("Whisper", "None", {}),
              MakeFunction("Measure", "Float[]", {{"unit", "Float"}})})},
        {"Layout",
         "\xEF\xBB\xBFScriptname Layout ; a byte order mark, CRLF, tabs and trailing comments\r\n"
         "\r\n"
         "\tInt\tFunction  Tabbed ( Int a ,Int b )Global Native ; note {not a doc}\r\n"
         "  {Documentation with CRLF\r\n  line two}  ; and a comment\r\n"
         "Function Last() Global Native",
         MakeScript("Layout", "", false, false, "",
                    {MakeFunction("Tabbed", "Int", {{"a", "Int"}, {"b", "Int"}},
                                  "Documentation with CRLF\n  line two"),
                     MakeFunction("Last", "None", {})})},
        {"SharedStrings",
         "Scriptname SharedStrings\n"
         "{text}\n"
         "String Function Echo(String echo, String text) Global Native\n"
         "{text}\n"
         "Function Again(String text, Int Echo2) Global Native\n",
         MakeScript(
             "SharedStrings", "", false, false, "text",
             {MakeFunction("Echo", "String", {{"echo", "String"}, {"text", "String"}}, "text"),
              MakeFunction("Again", "None", {{"text", "String"}, {"Echo2", "Int"}})})},
        {"Underscores",
         "Scriptname Underscores\n"
         "_Type Function _lead(_Type _x1, Int a_2_b) Global Native\n",
         MakeScript("Underscores", "", false, false, "",
                    {MakeFunction("_lead", "_Type", {{"_x1", "_Type"}, {"a_2_b", "Int"}})})},
    };
    // The generated case goes last; its name "ManyFunctions" also names its test.
    cases.push_back(ManyFunctionsCase());
    return cases;
}

// Parameterized fixture; its instances are created below from RoundTripCases.
class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// A time of 1234, rather than 0, shows that the given compilation time is written into the header
// unchanged. The source file name must come back exactly as it was passed.
TEST_P(RoundTrip, DeclarationsComeBackUnchanged) {
    const RoundTripCase& c = GetParam();
    PexFile file = CompileAndRead(c.source, c.name + ".psc", 1234);
    EXPECT_EQ(file.script, c.expected);
    EXPECT_EQ(file.sourceFileName, c.name + ".psc");
    EXPECT_EQ(file.compilationTime, 1234u);
}

// The lambda names each instance after its case, so a failure reads as
// RoundTrip.DeclarationsComeBackUnchanged/Arrays instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Scripts, RoundTrip, testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return info.param.name; });

// Each function carries its description, which script editors show.
ScriptDecl UlvaricDeclarations() {
    // The script is hidden but not conditional. Every doc string must match the checked-in source
    // text exactly, including its line breaks and punctuation, because the test compares whole
    // ScriptDecl values.
    return MakeScript(
        "Ulvaric", "", true, false,
        "Console access for scripts, provided by the Quorvane plugin (Quorvane.dll).\n"
        "A failure is never reported back to the calling script: it is logged as one line in "
        "Quorvane.txt in the game's folder when that file exists.",
        {MakeFunction(
             "PrintMessage", "None", {{"text", "String"}},
             "Shows text in the in-game console exactly as given (\"%\" included); a long text "
             "arrives in pieces of at most 1023 characters.\n"
             "An empty text or None prints nothing. While the game has no console yet, the text is "
             "dropped. Nothing is logged."),
         MakeFunction("ExecuteCommand", "None", {{"command", "String"}},
                      "Runs command as if it had been typed into the console.\n"
                      "An empty command or None does nothing. When the console menu cannot be "
                      "found, nothing "
                      "runs and the line \"Failed to get console pointer!\" is logged."),
         MakeFunction(
             "SetSelectedReference", "None", {{"reference", "ObjectReference"}},
             "Makes reference the console's selected reference.\n"
             "None, or a reference the game cannot select, clears the selection. When the console "
             "menu cannot be found for that, the selection stays and the line \"Failed to get "
             "console pointer in set reference!\" is logged."),
         MakeFunction(
             "GetSelectedReference", "ObjectReference", {},
             "Returns the console's selected reference.\n"
             "None when nothing is selected or the selected reference no longer exists. Nothing is "
             "logged."),
         MakeFunction(
             "GetVersion", "Int", {},
             "Returns the plugin's version as scripts see it: 2. Never None; nothing is logged.")});
}

// Compiles the checked-in script source, whose path is given by the build as
// QUORVANE_SCRIPT_SOURCE, in memory, and expects exactly the declarations listed in
// UlvaricDeclarations.
TEST(Ulvaric, OurScriptComesBackUnchanged) {
    PexFile file = CompileAndRead(ReadText(QUORVANE_SCRIPT_SOURCE), "Ulvaric.psc", 0);
    EXPECT_EQ(file.script, UlvaricDeclarations());
}

// These header values do not depend on the source or the environment: version 3.2, game id 1,
// fixed user and machine names, and the user flags table in which hidden is bit 0 and conditional
// is bit 1.
TEST(Ulvaric, HeaderHoldsTheFormatsFixedFields) {
    PexFile file = CompileAndRead(ReadText(QUORVANE_SCRIPT_SOURCE), "Ulvaric.psc", 42);
    EXPECT_EQ(file.majorVersion, 3);
    EXPECT_EQ(file.minorVersion, 2);
    EXPECT_EQ(file.gameId, 1);
    EXPECT_EQ(file.compilationTime, 42u);
    EXPECT_EQ(file.sourceFileName, "Ulvaric.psc");
    EXPECT_EQ(file.userName, "quorvane");
    EXPECT_EQ(file.machineName, "pexc");
    std::vector<std::pair<std::string, std::uint8_t>> flags = {{"hidden", 0}, {"conditional", 1}};
    EXPECT_EQ(file.userFlags, flags);
}

// The executable and source paths are string literals from the build that join with the quotes at
// compile time. The single quotes keep the shell from splitting paths at spaces, and
// SOURCE_DATE_EPOCH=0 applies only to this one command.
TEST(Ulvaric, CompilesThroughTheCommandLine) {
    TempDir dir;
    std::string command = "SOURCE_DATE_EPOCH=0 '" PEXC_EXECUTABLE "' '" QUORVANE_SCRIPT_SOURCE
                          "' '" +
                          (dir / "Ulvaric.pex").string() + "'";
    // std::system returns 0 only if pexc ran and exited with status 0, so a nonzero exit or a
    // failed start stops the test before it reads a file that may not exist.
    ASSERT_EQ(std::system(command.c_str()), 0);
    PexFile file = pexreader::ReadPex(ReadBytes(dir / "Ulvaric.pex"));
    EXPECT_EQ(file.script, UlvaricDeclarations());
    EXPECT_EQ(file.compilationTime, 0u);
}

// ---------------------------------------------------------------------------------------------
// Exact bytes.

// The smallest script, assembled by hand from the format's description.
TEST(Bytes, SmallestScriptMatchesTheFormatByHand) {
    // Multi-byte integers are big-endian. The table of strings starts with the two flag names,
    // then the script name, then "", and the object refers to them by index. Index 3, "", serves
    // as the parent, the documentation, the auto state and the state name. The user flags value 2
    // sets bit 1, conditional, as listed in the table.
    const std::vector<std::uint8_t> expected = {
        0xFA, 0x57, 0xC0, 0xDE,                                   // magic
        3,    2,                                                  // version 3.2
        0x00, 0x01,                                               // game id 1
        0,    0,    0,    0,    0x12, 0x34, 0x56, 0x78,           // compilation time 0x12345678
        0x00, 0x05, 'A',  '.',  'p',  's',  'c',                  // source file name
        0x00, 0x08, 'q',  'u',  'o',  'r',  'v',  'a',  'n', 'e', // user name
        0x00, 0x04, 'p',  'e',  'x',  'c',                        // machine name
        0x00, 0x04,                                               // 4 strings:
        0x00, 0x06, 'h',  'i',  'd',  'd',  'e',  'n',            //   0 hidden
        0x00, 0x0B, 'c',  'o',  'n',  'd',  'i',  't',  'i', 'o', 'n', 'a', 'l', // 1 conditional
        0x00, 0x01, 'A',                                                         //   2 A
        0x00, 0x00,                                                              //   3 ""
        0x00,                   // no debug information
        0x00, 0x02,             // 2 user flags:
        0x00, 0x00, 0x00,       //   hidden, bit 0
        0x00, 0x01, 0x01,       //   conditional, bit 1
        0x00, 0x01,             // 1 object:
        0x00, 0x02,             //   name A
        0x00, 0x00, 0x00, 0x18, //   size 24 = 20 bytes of data + 4
        0x00, 0x03,             //   parent ""
        0x00, 0x03,             //   documentation ""
        0x00, 0x00, 0x00, 0x02, //   user flags: Conditional
        0x00, 0x03,             //   auto state ""
        0x00, 0x00,             //   0 variables
        0x00, 0x00,             //   0 properties
        0x00, 0x01,             //   1 state:
        0x00, 0x03,             //     name ""
        0x00, 0x00,             //     0 functions
    };
    // The Conditional flag is chosen so that the object's user flags are not zero and the flag bit
    // is pinned too.
    EXPECT_EQ(pexc::CompileSource("Scriptname A Conditional\n", "A.psc", 0x12345678), expected);
}

// One function, to pin the function layout by hand as well.
TEST(Bytes, OneFunctionMatchesTheFormatByHand) {
    // In the size 45, the 20 bytes carried over from the smallest script already include the
    // state's two-byte function count. The 21 bytes more are one function: name, return type and
    // doc (2 each), user flags (4), the flag byte (1), a parameter count (2), one parameter (4),
    // and the local and instruction counts (2 each).
    std::vector<std::uint8_t> bytes =
        pexc::CompileSource("Scriptname B\nInt Function F(String s) Global Native\n", "B.psc", 0);
    // Strings: 0 hidden, 1 conditional, 2 B, 3 "", 4 F, 5 Int, 6 s, 7 String.
    const std::vector<std::uint8_t> object = {
        0x00, 0x01,             // 1 object:
        0x00, 0x02,             //   name B
        0x00, 0x00, 0x00, 0x2D, //   size 45 = 20 + 21 bytes of data + 4
        0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, // parent, doc, flags, auto
        0x00, 0x00, 0x00, 0x00,                                     //   no variables, no properties
        0x00, 0x01, 0x00, 0x03,                                     //   1 state, named ""
        0x00, 0x01,                                                 //   1 function:
        0x00, 0x04,                                                 //     name F
        0x00, 0x05,                                                 //     returns Int
        0x00, 0x03,                                                 //     documentation ""
        0x00, 0x00, 0x00, 0x00,                                     //     user flags
        0x03,                                                       //     global | native
        0x00, 0x01,                                                 //     1 parameter:
        0x00, 0x06, 0x00, 0x07,                                     //       s, String
        0x00, 0x00,                                                 //     0 locals
        0x00, 0x00,                                                 //     0 instructions
    };
    // Guards the iterator arithmetic just below, which would point before begin() if the output
    // were shorter than the expected tail.
    ASSERT_GE(bytes.size(), object.size());
    // Only the end of the file is compared: the header and the string table are checked
    // separately. This relies on the object table being the last thing written.
    std::vector<std::uint8_t> tail(bytes.end() - static_cast<std::ptrdiff_t>(object.size()),
                                   bytes.end());
    EXPECT_EQ(tail, object);
    // Strings are numbered in order of first use: the two flag names, the script name, "", then
    // the function's name, return type, parameter name and parameter type. The indices in the
    // object bytes above refer to this order.
    std::vector<std::string> strings = {"hidden", "conditional", "B", "",
                                        "F",      "Int",         "s", "String"};
    EXPECT_EQ(pexreader::ReadPex(bytes).strings, strings);
}

// The golden file: the exact bytes for golden/Golden.psc, checked in so that any change in the
// writer's output shows. After a deliberate change of the output, rewrite it with
//   PEXC_UPDATE_GOLDEN=1 build/native/tests/tools/pexc/pexc_tests --gtest_filter='Golden.*'
// and review the difference.
TEST(Golden, WriterOutputMatchesTheGoldenFile) {
    // PEXC_GOLDEN_DIR is the folder of the checked-in golden source and bytes, given by the build.
    const fs::path dir = PEXC_GOLDEN_DIR;
    std::vector<std::uint8_t> bytes =
        pexc::CompileSource(ReadText(dir / "Golden.psc"), "Golden.psc", GoldenTime);
    // Only a value starting with '1' rewrites the file. The temporary ofstream is flushed and
    // closed at the end of that statement, before the skip, and skipping keeps a rewrite run from
    // counting as a pass.
    if (const char* update = std::getenv("PEXC_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(dir / "Golden.pex", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        GTEST_SKIP() << "rewrote " << (dir / "Golden.pex");
    }
    // Any change of a single byte in the writer's output fails here, even one the reader would
    // read the same way.
    EXPECT_EQ(bytes, ReadBytes(dir / "Golden.pex"));
}

// Reads the checked-in bytes without compiling, so a golden file rewritten from wrong output is
// caught even when the writer test agrees with it.
TEST(Golden, GoldenFileHoldsTheGoldenDeclarations) {
    PexFile file = pexreader::ReadPex(ReadBytes(fs::path(PEXC_GOLDEN_DIR) / "Golden.pex"));
    EXPECT_EQ(file.script,
              MakeScript("Golden", "Quest", true, true, "A small script for the golden test.",
                         {MakeFunction("Add", "Int", {{"a", "Int"}, {"b", "Int"}}, "Adds a and b."),
                          MakeFunction("Show", "None",
                                       {{"lines", "String[]"}, {"target", "ObjectReference"}})}));
    EXPECT_EQ(file.compilationTime, GoldenTime);
    EXPECT_EQ(file.sourceFileName, "Golden.psc");
}

// Shows that the command-line path, with its time taken from SOURCE_DATE_EPOCH, writes the same
// bytes as CompileSource given GoldenTime.
TEST(Golden, CommandLineWritesTheGoldenBytes) {
    TempDir dir;
    std::string command = "SOURCE_DATE_EPOCH=" + std::to_string(GoldenTime) +
                          " '" PEXC_EXECUTABLE "' '" PEXC_GOLDEN_DIR "/Golden.psc' '" +
                          (dir / "Golden.pex").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadBytes(dir / "Golden.pex"), ReadBytes(fs::path(PEXC_GOLDEN_DIR) / "Golden.pex"));
}

// ---------------------------------------------------------------------------------------------
// The string table's limit: 65535 strings fit, one more is an error at the line that adds it.

// The script's strings before any function name: hidden, conditional, the script name, "" and,
// with the first function, None. Each further function of this form adds only its name.
constexpr int StringsBeforeFunctionNames = 5;

// Function i is named F<i>, so each function adds exactly one new string after the first (whose
// None return type is already counted in StringsBeforeFunctionNames).
std::string ScriptWithFunctions(const std::string& name, int count) {
    std::string source = "Scriptname " + name + "\n";
    for (int i = 0; i < count; ++i) {
        source += "Function F" + std::to_string(i) + "() Global Native\n";
    }
    return source;
}

TEST(StringLimit, ExactlyMaxStringsFit) {
    // 65535 - 5 = 65530 functions, F0 to F65529, fill the table exactly: 5 + 65530 = 65535
    // strings.
    const int functions = 65535 - StringsBeforeFunctionNames;
    PexFile file = CompileAndRead(ScriptWithFunctions("Full", functions), "Full.psc");
    EXPECT_EQ(file.strings.size(), 65535u);
    ASSERT_EQ(file.script.functions.size(), static_cast<std::size_t>(functions));
    // Checks the last function to show that none was dropped at the limit.
    EXPECT_EQ(file.script.functions.back().name, "F" + std::to_string(functions - 1));
}

// ---------------------------------------------------------------------------------------------
// Bad sources: each gives FILE:LINE: expected ..., and leaves no output file.

struct BadCase {
    // Becomes the test's name, so it must be a valid gtest name.
    std::string name;
    std::string source; // compiled as Bad.psc
    // The 1-based line that the error must name.
    int line;
    // The message after "Bad.psc:LINE: ", compared in full.
    std::string message;
};

void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<BadCase> BadCases() {
    const int tooManyFunctions = 65535 - StringsBeforeFunctionNames + 1;
    return {
        // The shape of a source: the Scriptname line, declarations other than global native
        // functions, flags, bodies, comments, parameters and the limits of the format.
        {"MissingScriptname", "; no Scriptname\nFunction F() Global Native\n", 2,
         "expected the Scriptname line before any other declaration, found 'Function'"},
        {"EmptyFile", "", 1, "expected a Scriptname line, found the end of the file"},
        {"OnlyComments", "; nothing\n\n; here\n", 3,
         "expected a Scriptname line, found the end of the file"},
        {"TwoScriptnames", "Scriptname Bad\nFunction F() Global Native\nScriptname Bad\n", 3,
         "expected one Scriptname line, found a second one (the first is on line 1)"},
        {"UnknownKeywordEvent", "Scriptname Bad\n\nEvent OnInit()\n", 3,
         "expected Scriptname, Function or a return type at the start of a declaration, found "
         "'Event' (only global native functions can be declared)"},
        {"UnknownKeywordProperty", "Scriptname Bad\nProperty Count Auto\n", 2,
         "expected Scriptname, Function or a return type at the start of a declaration, found "
         "'Property' (only global native functions can be declared)"},
        {"UnknownWord", "Scriptname Bad\nFrobnicate Everything\n", 2,
         "expected a declaration (Scriptname, or [TYPE] Function NAME(...) Global Native), found "
         "'Frobnicate'"},
        {"TypedProperty", "Scriptname Bad\nInt Property Count Auto\n", 2,
         "expected Function after the return type 'Int', found 'Property'"},
        {"UnknownScriptFlag", "Scriptname Bad Hiden\n", 1,
         "expected extends, Hidden, Conditional or the end of the line after the script name, "
         "found 'Hiden'"},
        {"UnknownFunctionFlag", "Scriptname Bad\nFunction F() Global Native DebugOnly\n", 2,
         "expected the end of the line after Global Native, found 'DebugOnly'"},
        {"WithoutNative", "Scriptname Bad\n\nFunction F() Global\n", 3,
         "expected Native after the parameter list, found the end of the line (only native "
         "functions can be declared: a function with a body is not supported)"},
        {"WithoutNativeAtEndOfFile", "Scriptname Bad\nFunction F() Global", 2,
         "expected Native after the parameter list, found the end of the file (only native "
         "functions can be declared: a function with a body is not supported)"},
        {"WithoutGlobal", "Scriptname Bad\nFunction F() Native\n", 2,
         "expected Global after the parameter list, found the end of the line (only global "
         "native functions can be declared)"},
        {"WithoutFlags", "Scriptname Bad\nInt Function F()\n  Return 1\nEndFunction\n", 2,
         "expected Native after the parameter list, found the end of the line (only native "
         "functions can be declared: a function with a body is not supported)"},
        {"Body", "Scriptname Bad\nFunction F() Global Native\nEndFunction\n", 3,
         "expected a declaration, found 'EndFunction' (a native function has no body)"},
        {"UnterminatedDoc",
         "Scriptname Bad\nFunction F() Global Native\n{Started here\nnever ended\n", 3,
         "expected '}' to close the documentation comment that starts on this line, found the end "
         "of the file"},
        {"ParameterWithoutName", "Scriptname Bad\nFunction F(String) Global Native\n", 2,
         "expected a parameter name after the type 'String', found ')'"},
        {"SecondParameterWithoutName",
         "Scriptname Bad\nFunction F(String a, Int[]) Global Native\n", 2,
         "expected a parameter name after the type 'Int[]', found ')'"},
        {"TooManyStrings", ScriptWithFunctions("Bad", tooManyFunctions), 1 + tooManyFunctions,
         "expected at most 65535 distinct strings in the compiled script, found more (this "
         "declaration brings string number 65536)"},
        // Further mistakes.
        {"DocTooLong", "Scriptname Bad\n{" + std::string(70000, 'x') + "}\n", 2,
         "expected a documentation comment of at most 65535 bytes, found 70000 bytes"},
        {"NameTooLong",
         "Scriptname Bad\nFunction F" + std::string(65535, 'x') + "() Global Native\n", 2,
         "expected a name of at most 65535 bytes, found 65536 bytes"},
        {"DuplicateFunction",
         "Scriptname Bad\nFunction Foo() Global Native\nFunction FOO() Global Native\n", 3,
         "expected a function name not declared before, found 'FOO' (declared on line 2)"},
        {"DuplicateParameter", "Scriptname Bad\nFunction F(Int a,\tString A) Global Native\n", 2,
         "expected a parameter name not used before in this function, found 'A' again"},
        {"ArrayOfArrays", "Scriptname Bad\nFunction F(Int[][] grid) Global Native\n", 2,
         "expected one [] after the type 'Int[]' (there are no arrays of arrays), found '['"},
        {"UnclosedBracket", "Scriptname Bad\nFunction F(Int[ a) Global Native\n", 2,
         "expected ']' after 'Int[', found 'a'"},
        {"NoneReturnType", "Scriptname Bad\nNone Function F() Global Native\n", 2,
         "expected a return type, found 'None' (None is no type: a function without a result has "
         "no type before Function)"},
        {"NoneParameterType", "Scriptname Bad\nFunction F(None x) Global Native\n", 2,
         "expected a parameter type, found 'None' (None is no type)"},
        {"KeywordAsFunctionName", "Scriptname Bad\nFunction Native() Global Native\n", 2,
         "expected a function name after Function, found the keyword 'Native'"},
        {"KeywordAsParameterName", "Scriptname Bad\nFunction F(Int length) Global Native\n", 2,
         "expected a parameter name after the type 'Int', found the keyword 'length'"},
        {"DigitStartsName", "Scriptname Bad\nFunction 9Lives() Global Native\n", 2,
         "expected a function name after Function (a name starts with a letter or '_'), found "
         "'9Lives'"},
        {"DefaultValue", "Scriptname Bad\nFunction F(Int a = 5) Global Native\n", 2,
         "expected ',' or ')' after the parameter 'a', found '='"},
        {"MissingParenthesis", "Scriptname Bad\nFunction F Global Native\n", 2,
         "expected '(' after the function name 'F', found 'Global'"},
        {"NonAsciiName", "Scriptname Bad\nFunction F\xC3\xA9() Global Native\n", 2,
         "expected '(' after the function name 'F', found the byte 0xC3"},
        {"GlobalTwice", "Scriptname Bad\nFunction F() Global Global Native\n", 2,
         "expected Global and Native once each, found 'Global' a second time"},
        {"HiddenTwice", "Scriptname Bad Hidden hidden\n", 1,
         "expected Hidden and Conditional at most once each, found 'hidden' a second time"},
        {"ExtendsAfterFlags", "Scriptname Bad Hidden extends Quest\n", 1,
         "expected extends, Hidden, Conditional or the end of the line after the script name, "
         "found 'extends'"},
        {"ExtendsItself", "Scriptname Bad extends bad\n", 1,
         "expected a parent script other than the script itself, found 'bad'"},
        {"ExtendsNothing", "Scriptname Bad extends\n", 1,
         "expected a parent script name after extends, found the end of the line"},
        {"ScriptnameWithoutName", "Scriptname\n", 1,
         "expected a script name after Scriptname, found the end of the line"},
        {"NameDoesNotMatchFile", "Scriptname Other\n", 1,
         "expected the script name to match the file name 'Bad.psc', found 'Other'"},
        {"DocBeforeScriptname", "{About}\nScriptname Bad\n", 1,
         "expected the Scriptname line, found a { } documentation comment (a documentation "
         "comment goes right after the declaration it documents)"},
        {"SecondDoc", "Scriptname Bad\n{One}\n{Two}\n", 3,
         "expected a declaration, found a { } documentation comment that follows no declaration "
         "(one goes right after the Scriptname line or a function declaration, one per "
         "declaration)"},
        {"CodeAfterDoc", "Scriptname Bad\n{About} Function F() Global Native\n", 2,
         "expected the end of the line after the documentation comment, found 'Function'"},
        {"DocOnDeclarationLine", "Scriptname Bad\nFunction F() Global Native {About}\n", 2,
         "expected the end of the line after Global Native, found a { } documentation comment"},
        {"BlockComment", "Scriptname Bad\n;/ a block\ncomment /;\n", 2,
         "expected a ; line comment, found ;/ (;/ ... /; block comments are not supported)"},
        {"LineContinuation", "Scriptname Bad\nFunction F(Int a, \\\n Int b) Global Native\n", 2,
         "expected a parameter type, found '\\'"},
        {"Import", "Scriptname Bad\nImport Debug\n", 2,
         "expected Scriptname, Function or a return type at the start of a declaration, found "
         "'Import' (only global native functions can be declared)"},
        {"StrayParenthesis", "Scriptname Bad\n(\n", 2, "expected a declaration, found '('"},
    };
}

// Fixture for the table of bad sources; both tests below run once for each case.
class BadSource : public testing::TestWithParam<BadCase> {};

// FAIL() returns from the test body, so a source that compiles is reported once. The catch checks
// the whole formatted line, file name and line number included, through FormatError, the same
// formatting the command line prints.
TEST_P(BadSource, GivesItsErrorWithTheLine) {
    const BadCase& c = GetParam();
    try {
        pexc::CompileSource(c.source, "Bad.psc", 0);
        FAIL() << "compiled without an error";
    } catch (const pexc::CompileError& error) {
        EXPECT_EQ(pexc::FormatError("Bad.psc", error),
                  "Bad.psc:" + std::to_string(c.line) + ": " + c.message);
    }
}

// The third argument is the SOURCE_DATE_EPOCH text ("0" here; nullptr elsewhere means unset).
// Afterwards the folder must hold only the source, so no partial or empty Bad.pex may remain.
TEST_P(BadSource, LeavesNoOutputFile) {
    const BadCase& c = GetParam();
    TempDir dir;
    WriteText(dir / "Bad.psc", c.source);
    EXPECT_THROW(pexc::CompileFile(dir / "Bad.psc", dir / "Bad.pex", "0"), pexc::CompileError);
    EXPECT_EQ(FilesIn(dir.path), std::vector<fs::path>{"Bad.psc"});
}

// Names each instance after its case, as for RoundTrip.
INSTANTIATE_TEST_SUITE_P(Sources, BadSource, testing::ValuesIn(BadCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Reproducible output: the compilation time and nothing of the build machine.

TEST(CompilationTime, ComesFromSourceDateEpochWhenSet) {
    // The source exists here, so these checks show that a set SOURCE_DATE_EPOCH is used in place
    // of the file's time.
    TempDir dir;
    WriteText(dir / "A.psc", "Scriptname A\n");
    EXPECT_EQ(pexc::CompilationTime("0", dir / "A.psc"), 0u);
    EXPECT_EQ(pexc::CompilationTime("1704067200", dir / "A.psc"), 1704067200u);
    // The largest 64-bit unsigned value is accepted; the next one up is rejected in the test
    // below.
    EXPECT_EQ(pexc::CompilationTime("18446744073709551615", dir / "A.psc"), 18446744073709551615u);
    // SOURCE_DATE_EPOCH wins even when the source does not exist.
    EXPECT_EQ(pexc::CompilationTime("7", dir / "missing.psc"), 7u);
}

TEST(CompilationTime, MalformedSourceDateEpochIsAnError) {
    // Each value is rejected for a different reason: letters, a sign, leading space, trailing
    // letters, a fraction, and one past the 64-bit limit, which must be an error rather than wrap
    // to 0.
    for (const char* bad : {"abc", "-5", "12a", " 12", "1.5", "18446744073709551616"}) {
        try {
            // The path names no file; the error must come from the malformed SOURCE_DATE_EPOCH
            // alone.
            pexc::CompilationTime(bad, "unused.psc");
            ADD_FAILURE() << "accepted " << bad;
        } catch (const pexc::ToolError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("pexc: SOURCE_DATE_EPOCH: expected a whole number of seconds "
                                  "since 1970 (0 to 18446744073709551615), found '") +
                          bad + "'");
        }
    }
}

// Converts seconds since 1970 through the system clock to the file clock; negative values give
// times before 1970, which the test below uses.
void SetMtime(const fs::path& path, std::int64_t seconds) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// With SOURCE_DATE_EPOCH unset, the time comes from the source's modification time.
TEST(CompilationTime, ComesFromTheSourcesModificationTimeOtherwise) {
    TempDir dir;
    WriteText(dir / "A.psc", "Scriptname A\n");
    SetMtime(dir / "A.psc", 1600000000);
    EXPECT_EQ(pexc::CompilationTime(nullptr, dir / "A.psc"), 1600000000u);
    // An empty value is treated as unset, so the file's time is used and no parse error is raised.
    EXPECT_EQ(pexc::CompilationTime("", dir / "A.psc"), 1600000000u); // empty counts as unset
    // A modification time before 1970 cannot be held in the unsigned field and gives 0.
    SetMtime(dir / "A.psc", -100);
    EXPECT_EQ(pexc::CompilationTime(nullptr, dir / "A.psc"), 0u);
}

// Two compilations of the same unchanged source, with the time taken from its modification time,
// must give identical files.
TEST(Reproducible, SameSourceGivesTheSameBytes) {
    TempDir dir;
    WriteText(dir / "Ulvaric.psc", ReadText(QUORVANE_SCRIPT_SOURCE));
    SetMtime(dir / "Ulvaric.psc", 1650000000);
    pexc::CompileFile(dir / "Ulvaric.psc", dir / "one.pex", nullptr);
    pexc::CompileFile(dir / "Ulvaric.psc", dir / "two.pex", nullptr);
    EXPECT_EQ(ReadBytes(dir / "one.pex"), ReadBytes(dir / "two.pex"));
    // Confirms that the shared time is the file's modification time and not the time of the run.
    EXPECT_EQ(pexreader::ReadPex(ReadBytes(dir / "one.pex")).compilationTime, 1650000000u);
}

// ---------------------------------------------------------------------------------------------
// The command line.

struct PexcRun {
    // The exit status, or -1 when pexc did not exit normally (for example, when it was killed by a
    // signal).
    int exitCode;
    // Everything pexc wrote to stderr.
    std::string err;
};

// env is placed before the command, so assignments such as SOURCE_DATE_EPOCH=0 apply to pexc
// alone, and a prefix like "env -u ..." runs pexc through env. stderr goes to a file in the test's
// folder because std::system does not capture output.
PexcRun RunPexc(const TempDir& dir, const std::string& env, const std::string& args) {
    std::string command =
        env + " '" PEXC_EXECUTABLE "' " + args + " 2>'" + (dir / "stderr.txt").string() + "'";
    int status = std::system(command.c_str());
    // On POSIX, std::system returns a wait status; WIFEXITED/WEXITSTATUS extract the exit code
    // from it.
    PexcRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(dir / "stderr.txt")};
    // Removed right away so that FilesIn checks in the caller see only the files pexc itself left.
    fs::remove(dir / "stderr.txt");
    return run;
}

// "env -u" removes any inherited SOURCE_DATE_EPOCH, so the time must come from the modification
// time set just above. USER and HOSTNAME are set to show that the header's user and machine names
// stay fixed whatever the environment.
TEST(CommandLine, CompilesWithExitZeroAndNoOutputOnStderr) {
    TempDir dir;
    WriteText(dir / "Ok.psc", "Scriptname Ok\nFunction F() Global Native\n");
    SetMtime(dir / "Ok.psc", 1500000000);
    PexcRun run =
        RunPexc(dir, "env -u SOURCE_DATE_EPOCH USER=someone HOSTNAME=somewhere",
                "'" + (dir / "Ok.psc").string() + "' '" + (dir / "Ok.pex").string() + "'");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(FilesIn(dir.path), (std::vector<fs::path>{"Ok.pex", "Ok.psc"}));
    PexFile file = pexreader::ReadPex(ReadBytes(dir / "Ok.pex"));
    EXPECT_EQ(file.compilationTime, 1500000000u);
    EXPECT_EQ(file.userName, "quorvane");
    EXPECT_EQ(file.machineName, "pexc");
}

// A compile error exits with 1 and prints the error as FILE:LINE: message, where FILE is the input
// path as given on the command line, followed by a newline.
TEST(CommandLine, BadSourceExitsNonzeroWithTheErrorAndNoOutput) {
    TempDir dir;
    WriteText(dir / "Bad.psc", "Scriptname Bad\nFunction F() Global\n");
    const std::string input = (dir / "Bad.psc").string();
    PexcRun run =
        RunPexc(dir, "SOURCE_DATE_EPOCH=0", "'" + input + "' '" + (dir / "Bad.pex").string() + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, input +
                           ":2: expected Native after the parameter list, found the end of the "
                           "line (only native functions can be declared: a function with a body "
                           "is not supported)\n");
    EXPECT_EQ(FilesIn(dir.path), std::vector<fs::path>{"Bad.psc"});
}

// A failed compile must not truncate or replace an output file that already exists.
TEST(CommandLine, FailureLeavesAnExistingOutputAsItWas) {
    TempDir dir;
    WriteText(dir / "Bad.psc", "Scriptname Bad\nEndFunction\n");
    WriteText(dir / "Bad.pex", "old");
    PexcRun run =
        RunPexc(dir, "SOURCE_DATE_EPOCH=0",
                "'" + (dir / "Bad.psc").string() + "' '" + (dir / "Bad.pex").string() + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadText(dir / "Bad.pex"), "old");
    EXPECT_EQ(FilesIn(dir.path), (std::vector<fs::path>{"Bad.pex", "Bad.psc"}));
}

// The old output, 5000 bytes, is longer than the new one; the new file must read back as script A,
// and no other file may be left behind.
TEST(CommandLine, SuccessReplacesAnExistingOutput) {
    TempDir dir;
    WriteText(dir / "A.psc", "Scriptname A\n");
    WriteText(dir / "A.pex", std::string(5000, 'x'));
    PexcRun run = RunPexc(dir, "SOURCE_DATE_EPOCH=0",
                          "'" + (dir / "A.psc").string() + "' '" + (dir / "A.pex").string() + "'");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(pexreader::ReadPex(ReadBytes(dir / "A.pex")).script.name, "A");
    EXPECT_EQ(FilesIn(dir.path), (std::vector<fs::path>{"A.pex", "A.psc"}));
}

// Exit code 2 is for wrong usage, unlike 1 for errors. rfind(…, 0) == 0 checks only that stderr
// starts with the usage line.
TEST(CommandLine, WrongArgumentsPrintUsage) {
    TempDir dir;
    PexcRun run = RunPexc(dir, "", "only-one-argument");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.rfind("usage: pexc INPUT.psc OUTPUT.pex\n", 0), 0u) << run.err;
}

// The message ends with the system's text for the failed read, and nothing is created, not even an
// empty output file.
TEST(CommandLine, MissingInputIsAnError) {
    TempDir dir;
    const std::string input = (dir / "Missing.psc").string();
    PexcRun run = RunPexc(dir, "SOURCE_DATE_EPOCH=0",
                          "'" + input + "' '" + (dir / "Missing.pex").string() + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "pexc: cannot read " + input + ": No such file or directory\n");
    EXPECT_TRUE(FilesIn(dir.path).empty());
}

// Only the beginning of the message is checked, because the reason after it comes from the system.
// No file may appear in the test's folder.
TEST(CommandLine, UnwritableOutputIsAnError) {
    TempDir dir;
    WriteText(dir / "A.psc", "Scriptname A\n");
    PexcRun run = RunPexc(dir, "SOURCE_DATE_EPOCH=0",
                          "'" + (dir / "A.psc").string() + "' '" +
                              (dir / "no-such-folder" / "A.pex").string() + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("pexc: cannot write " + (dir / "no-such-folder" / "A.pex").string(), 0),
              0u)
        << run.err;
    EXPECT_EQ(FilesIn(dir.path), std::vector<fs::path>{"A.psc"});
}

// Compiling into the input file would destroy the source; pexc must refuse and leave the source's
// text as it was.
TEST(CommandLine, OutputThatIsTheInputIsRefused) {
    TempDir dir;
    WriteText(dir / "A.psc", "Scriptname A\n");
    const std::string input = (dir / "A.psc").string();
    PexcRun run = RunPexc(dir, "SOURCE_DATE_EPOCH=0", "'" + input + "' '" + input + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "pexc: the output " + input + " is the input\n");
    EXPECT_EQ(ReadText(dir / "A.psc"), "Scriptname A\n");
}

// A bad SOURCE_DATE_EPOCH fails the run with exit code 1 and the same message as CompilationTime
// throws, and no output file is written.
TEST(CommandLine, MalformedSourceDateEpochIsAnError) {
    TempDir dir;
    WriteText(dir / "A.psc", "Scriptname A\n");
    PexcRun run = RunPexc(dir, "SOURCE_DATE_EPOCH=yesterday",
                          "'" + (dir / "A.psc").string() + "' '" + (dir / "A.pex").string() + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "pexc: SOURCE_DATE_EPOCH: expected a whole number of seconds since 1970 "
                       "(0 to 18446744073709551615), found 'yesterday'\n");
    EXPECT_EQ(FilesIn(dir.path), std::vector<fs::path>{"A.psc"});
}

} // namespace
