/*
 * Turns script source text into a Script for a restricted grammar: one Scriptname line, then
 * global native function declarations, each optionally followed by one { } documentation comment.
 * NextToken is a line-aware lexer that returns words, punctuation, documentation bodies and line
 * ends, and skips blanks and ; comments. The Parser struct holds the lexer, one token of lookahead
 * and the Script being filled. Parse loops over lines and dispatches to ParseScriptname or
 * ParseFunction, which consume tokens through Advance and the Expect helpers and finish with
 * ExpectLineEnd. Each CompileError carries a line and a message that begins with 'expected'.
 */
#include "parser.h"

#include "error.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace pexc {

namespace {

// Folds only ASCII A-Z. Every other byte, including the bytes of UTF-8 sequences, passes through
// unchanged, so name comparisons ignore case for ASCII letters only.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// ASCII letters, digits and '_' only. Any other byte ends a word and is lexed on its own.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The lexer has already limited a word to word characters, so only a leading digit is left to
// reject: '1abc' fails, while '_1' passes.
bool IsIdentifier(std::string_view word) {
    return !word.empty() && !(word[0] >= '0' && word[0] <= '9');
}

// The reserved words of the script language (lower case).
constexpr std::array<std::string_view, 34> Keywords = {
    "as",          "auto",   "autoreadonly", "bool",     "else",     "elseif",   "endevent",
    "endfunction", "endif",  "endproperty",  "endstate", "endwhile", "event",    "extends",
    "false",       "float",  "function",     "global",   "if",       "import",   "int",
    "length",      "native", "new",          "none",     "parent",   "property", "return",
    "scriptname",  "self",   "state",        "string",   "true",     "while"};

// Expects an already lowered word and does a linear search over the 34 entries.
bool IsKeyword(std::string_view lowered) {
    return std::find(Keywords.begin(), Keywords.end(), lowered) != Keywords.end();
}

// Lets ParseFunction give a clearer message when a body's end word appears where a declaration is
// expected.
bool IsBlockEnd(std::string_view lowered) {
    return lowered == "endfunction" || lowered == "endevent" || lowered == "endstate" ||
           lowered == "endproperty" || lowered == "endif" || lowered == "endwhile";
}

// Maps the four built-in type words to their kinds. Any other word, including 'none', gives
// nullopt, and the caller treats it as an object type name or reports an error.
std::optional<Type::Kind> BuiltinType(std::string_view lowered) {
    if (lowered == "bool") {
        return Type::Kind::Bool;
    }
    if (lowered == "int") {
        return Type::Kind::Int;
    }
    if (lowered == "float") {
        return Type::Kind::Float;
    }
    if (lowered == "string") {
        return Type::Kind::String;
    }
    return std::nullopt;
}

// Line ends are tokens because the grammar allows one declaration per line. Other covers any
// character the grammar has no use for and is kept only so an error can name it.
enum class Tok {
    Word,
    LParen,
    RParen,
    Comma,
    LBracket,
    RBracket,
    Doc,
    EndOfLine,
    EndOfFile,
    Other
};

struct Token {
    Tok kind = Tok::EndOfFile;
    std::string text; // the word, the documentation text, or the character
    // The line the token starts on. For a documentation comment that spans lines, this is its
    // first line.
    int line = 1;
};

// How a token is named in an error message.
std::string Describe(const Token& token) {
    // Punctuation and Other tokens already carry their quoted form in text, e.g. '(' or the byte
    // 0x80, so the default case returns that text unchanged.
    switch (token.kind) {
    case Tok::Word:
        return "'" + token.text + "'";
    case Tok::Doc:
        return "a { } documentation comment";
    case Tok::EndOfLine:
        return "the end of the line";
    case Tok::EndOfFile:
        return "the end of the file";
    default:
        return token.text;
    }
}

// Turns each CRLF pair into LF but keeps a lone CR. It then strips ASCII white space at both ends
// and keeps inner line breaks, e.g. "\r\n  Adds one.\r\n" becomes "Adds one.".
std::string TrimDoc(std::string_view body) {
    std::string text;
    text.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
            continue; // CRLF becomes LF
        }
        text.push_back(body[i]);
    }
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first])) {
        ++first;
    }
    std::size_t last = text.size();
    while (last > first && isSpace(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// Where the lexer stands in the source.
struct Lexer {
    std::string_view text;
    // Byte offset of the next unread character.
    std::size_t pos = 0;
    // The 1-based line of pos. It advances at each '\n', including the ones inside documentation
    // comments.
    int line = 1;
};

Lexer StartLexer(std::string_view text) {
    Lexer lexer{text};
    // Skipping these three bytes keeps them from being lexed as Other tokens at the start of the
    // Scriptname line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        lexer.pos = 3; // a UTF-8 byte order mark
    }
    return lexer;
}

// The next token: words, punctuation, documentation comments and line ends. Blanks and ;
// comments are skipped; a ;/ block comment and an unclosed { are errors.
Token NextToken(Lexer& lexer) {
    const std::string_view text = lexer.text;
    for (;;) {
        if (lexer.pos >= text.size()) {
            // A file that ends with a line break ends on the line before it.
            int line = (lexer.line > 1 && text.back() == '\n') ? lexer.line - 1 : lexer.line;
            return {Tok::EndOfFile, "", line};
        }
        char c = text[lexer.pos];
        // CR is skipped as a blank below, so CRLF sources produce the same tokens and line numbers
        // as LF sources.
        if (c == '\n') {
            Token token{Tok::EndOfLine, "", lexer.line};
            ++lexer.pos;
            ++lexer.line;
            return token;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++lexer.pos;
            continue;
        }
        // A ; comment runs up to the line end but leaves the '\n' for the next pass of the loop,
        // which returns it as EndOfLine.
        if (c == ';') {
            if (lexer.pos + 1 < text.size() && text[lexer.pos + 1] == '/') {
                throw CompileError(lexer.line, "expected a ; line comment, found ;/ (;/ ... /; "
                                               "block comments are not supported)");
            }
            while (lexer.pos < text.size() && text[lexer.pos] != '\n') {
                ++lexer.pos;
            }
            continue;
        }
        // The body runs to the first '}', so a documentation comment cannot nest or contain '}'.
        // It may span lines: the counter is advanced by the newlines inside it, so later tokens
        // keep their true lines.
        if (c == '{') {
            std::size_t close = text.find('}', lexer.pos + 1);
            if (close == std::string_view::npos) {
                throw CompileError(lexer.line, "expected '}' to close the documentation comment "
                                               "that starts on this line, found the end of the "
                                               "file");
            }
            std::string_view body = text.substr(lexer.pos + 1, close - lexer.pos - 1);
            Token token{Tok::Doc, TrimDoc(body), lexer.line};
            lexer.line += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
            lexer.pos = close + 1;
            return token;
        }
        // A word may start with a digit, so '123' is one Word token. IsIdentifier rejects it later
        // wherever a name is needed.
        if (IsWordChar(c)) {
            std::size_t start = lexer.pos;
            while (lexer.pos < text.size() && IsWordChar(text[lexer.pos])) {
                ++lexer.pos;
            }
            return {Tok::Word, std::string(text.substr(start, lexer.pos - start)), lexer.line};
        }
        // The character is consumed before the switch, so each single-character token advances the
        // lexer by one byte.
        ++lexer.pos;
        switch (c) {
        case '(':
            return {Tok::LParen, "'('", lexer.line};
        case ')':
            return {Tok::RParen, "')'", lexer.line};
        case ',':
            return {Tok::Comma, "','", lexer.line};
        case '[':
            return {Tok::LBracket, "'['", lexer.line};
        case ']':
            return {Tok::RBracket, "']'", lexer.line};
        default:
            break;
        }
        // Printable ASCII is shown quoted. Any other byte, such as a control character or part of
        // a UTF-8 sequence, is named by two hex digits taken from its unsigned value.
        if (c >= 0x21 && c <= 0x7E) {
            return {Tok::Other, std::string("'") + c + "'", lexer.line};
        }
        static constexpr char Hex[] = "0123456789ABCDEF";
        auto byte = static_cast<unsigned char>(c);
        return {Tok::Other, std::string("the byte 0x") + Hex[byte >> 4] + Hex[byte & 0xF],
                lexer.line};
    }
}

// The parser's state: the current token and the script so far.
struct Parser {
    Lexer lexer;
    std::string_view sourceFileName;
    // One token of lookahead: each parse step inspects it and calls Advance to move past it.
    Token token;
    Script script;
    // Lets ParseFunction reject a second function whose name differs only in case, and cite the
    // line of the first declaration.
    std::unordered_map<std::string, int> functionLines; // lower-case name -> line
};

// Reports at the current token's line. Callers that want a declaration's own line throw
// CompileError directly instead.
[[noreturn]] void Fail(const Parser& parser, const std::string& message) {
    throw CompileError(parser.token.line, message);
}

void Advance(Parser& parser) {
    parser.token = NextToken(parser.lexer);
}

// lowered must already be lower case. The token's text is lowered on each check, so keyword
// matching ignores case.
bool AtWord(const Parser& parser, std::string_view lowered) {
    return parser.token.kind == Tok::Word && Lower(parser.token.text) == lowered;
}

bool AtLineEnd(const Parser& parser) {
    return parser.token.kind == Tok::EndOfLine || parser.token.kind == Tok::EndOfFile;
}

// Accepts the end of the file as a line end but does not advance past it, so Parse still sees
// EndOfFile and stops.
void ExpectLineEnd(Parser& parser, const std::string& after) {
    if (!AtLineEnd(parser)) {
        Fail(parser,
             "expected the end of the line after " + after + ", found " + Describe(parser.token));
    }
    if (parser.token.kind == Tok::EndOfLine) {
        Advance(parser);
    }
}

// A name (of the script, its parent, a function or a parameter): an identifier that is not a
// reserved word.
std::string ExpectName(Parser& parser, const std::string& what) {
    // The checks run in order: the token is a word, it does not start with a digit, and it is not
    // a reserved word. On success the name keeps its original case and the token is consumed.
    const Token& token = parser.token;
    if (token.kind != Tok::Word) {
        Fail(parser, "expected " + what + ", found " + Describe(token));
    }
    if (!IsIdentifier(token.text)) {
        Fail(parser, "expected " + what + " (a name starts with a letter or '_'), found " +
                         Describe(token));
    }
    if (IsKeyword(Lower(token.text))) {
        Fail(parser, "expected " + what + ", found the keyword " + Describe(token));
    }
    std::string name = token.text;
    Advance(parser);
    return name;
}

// TYPE or TYPE[]: a built-in type in any letter case, or an object type name.
Type ExpectType(Parser& parser, const std::string& what) {
    if (parser.token.kind != Tok::Word) {
        Fail(parser, "expected " + what + ", found " + Describe(parser.token));
    }
    Type type;
    // Built-in type words are stored as kinds, so their spelling is not kept. Object names keep
    // their case through ExpectName, which also rejects keywords such as 'function'.
    std::string lowered = Lower(parser.token.text);
    if (auto kind = BuiltinType(lowered)) {
        type.kind = *kind;
        Advance(parser);
    } else {
        // 'none' is a keyword, so ExpectName would reject it anyway. This earlier check gives a
        // message tailored to return types.
        if (lowered == "none") {
            Fail(parser, "expected " + what + ", found 'None' (None is no type" +
                             (what == "a return type" ? ": a function without a result has no "
                                                        "type before Function)"
                                                      : ")"));
        }
        type.kind = Type::Kind::Object;
        type.objectName = ExpectName(parser, what);
    }
    // Only an immediately following '[' ']' pair makes an array. 'Int[] x' sets isArray, 'Int[5]'
    // fails at '5', and 'Int[][]' fails at the second '['.
    if (parser.token.kind == Tok::LBracket) {
        Advance(parser);
        if (parser.token.kind != Tok::RBracket) {
            Fail(parser,
                 "expected ']' after '" + TypeName(type) + "[', found " + Describe(parser.token));
        }
        Advance(parser);
        type.isArray = true;
        if (parser.token.kind == Tok::LBracket) {
            Fail(parser, "expected one [] after the type '" + TypeName(type) +
                             "' (there are no arrays of arrays), found '['");
        }
    }
    return type;
}

// Scriptname NAME [extends PARENT] [Hidden] [Conditional]
void ParseScriptname(Parser& parser) {
    Script& script = parser.script;
    // The line of the Scriptname word, kept for later errors about the name or the parent and for
    // the duplicate-Scriptname message.
    script.line = parser.token.line;
    Advance(parser);
    script.name = ExpectName(parser, "a script name after Scriptname");
    // An empty file name skips the check. Otherwise the stem is the file name up to its last dot,
    // compared without regard to case, so Foo.psc matches 'scriptname FOO'.
    if (!parser.sourceFileName.empty()) {
        std::string_view stem = parser.sourceFileName;
        if (auto dot = stem.rfind('.'); dot != std::string_view::npos) {
            stem = stem.substr(0, dot);
        }
        if (Lower(stem) != Lower(script.name)) {
            throw CompileError(script.line, "expected the script name to match the file name '" +
                                                std::string(parser.sourceFileName) + "', found '" +
                                                script.name + "'");
        }
    }
    if (AtWord(parser, "extends")) {
        Advance(parser);
        script.parent = ExpectName(parser, "a parent script name after extends");
        if (Lower(script.parent) == Lower(script.name)) {
            throw CompileError(script.line,
                               "expected a parent script other than the script itself, found '" +
                                   script.parent + "'");
        }
    }
    // Hidden and Conditional may appear in either order, each at most once. flag binds to the
    // field for the current word.
    while (AtWord(parser, "hidden") || AtWord(parser, "conditional")) {
        bool& flag = AtWord(parser, "hidden") ? script.hidden : script.conditional;
        if (flag) {
            Fail(parser, "expected Hidden and Conditional at most once each, found " +
                             Describe(parser.token) + " a second time");
        }
        flag = true;
        Advance(parser);
    }
    if (!AtLineEnd(parser)) {
        // extends is offered in the message only when no parent has been given yet.
        Fail(parser, std::string("expected ") + (script.parent.empty() ? "extends, " : "") +
                         "Hidden, Conditional or the end of the line after the script name, "
                         "found " +
                         Describe(parser.token));
    }
    ExpectLineEnd(parser, "the Scriptname line");
}

// [TYPE] Function NAME(TYPE NAME, ...) Global Native
void ParseFunction(Parser& parser) {
    Function function;
    function.line = parser.token.line;
    // The first word decides the form. 'function' means there is no return type; any other word
    // must be a return type, and block-end words and other keywords are rejected first with
    // clearer messages.
    std::string first = Lower(parser.token.text);
    if (first != "function") {
        if (IsBlockEnd(first)) {
            Fail(parser, "expected a declaration, found " + Describe(parser.token) +
                             " (a native function has no body)");
        }
        // Built-in type words and 'none' pass this check; 'none' then reaches the dedicated
        // message in ExpectType.
        if (IsKeyword(first) && !BuiltinType(first) && first != "none") {
            Fail(parser, "expected Scriptname, Function or a return type at the start of a "
                         "declaration, found " +
                             Describe(parser.token) +
                             " (only global native functions can be declared)");
        }
        Token typeToken = parser.token;
        function.returnType = ExpectType(parser, "a return type");
        if (!AtWord(parser, "function")) {
            // When the supposed type was a plain object name with no Function after it, e.g. 'Foo
            // bar', the error names that word as an unrecognised declaration at its own line. For
            // a built-in or array type, the error names the token that follows it instead.
            if (function.returnType.kind == Type::Kind::Object && !function.returnType.isArray) {
                // A word of its own, not a type: say so rather than "expected Function".
                throw CompileError(typeToken.line,
                                   "expected a declaration (Scriptname, or [TYPE] Function "
                                   "NAME(...) Global Native), found " +
                                       Describe(typeToken));
            }
            Fail(parser, "expected Function after the return type '" +
                             TypeName(function.returnType) + "', found " + Describe(parser.token));
        }
    }
    // Whichever path led here, the current token is the Function word.
    Advance(parser); // Function
    function.name = ExpectName(parser, "a function name after Function");
    // Names compare without regard to case: 'Foo' after 'foo' fails and cites the line of the
    // first declaration.
    auto [earlier, added] = parser.functionLines.emplace(Lower(function.name), function.line);
    if (!added) {
        throw CompileError(function.line, "expected a function name not declared before, found '" +
                                              function.name + "' (declared on line " +
                                              std::to_string(earlier->second) + ")");
    }
    if (parser.token.kind != Tok::LParen) {
        Fail(parser, "expected '(' after the function name '" + function.name + "', found " +
                         Describe(parser.token));
    }
    Advance(parser);
    // An empty list is '()' directly. Otherwise each parameter is TYPE NAME and parameters are
    // separated by commas, so a trailing comma fails at ')' as a missing parameter type.
    if (parser.token.kind == Tok::RParen) {
        Advance(parser);
    } else {
        std::unordered_set<std::string> parameterNames; // lower case
        for (;;) {
            Parameter parameter;
            parameter.line = parser.token.line;
            parameter.type = ExpectType(parser, "a parameter type");
            parameter.name = ExpectName(parser, "a parameter name after the type '" +
                                                    TypeName(parameter.type) + "'");
            // Parameter names must be unique within one function, regardless of case.
            if (!parameterNames.insert(Lower(parameter.name)).second) {
                throw CompileError(parameter.line,
                                   "expected a parameter name not used before in this function, "
                                   "found '" +
                                       parameter.name + "' again");
            }
            function.parameters.push_back(parameter);
            if (parser.token.kind == Tok::Comma) {
                Advance(parser);
                continue;
            }
            if (parser.token.kind == Tok::RParen) {
                Advance(parser);
                break;
            }
            Fail(parser, "expected ',' or ')' after the parameter '" + parameter.name +
                             "', found " + Describe(parser.token));
        }
    }
    // Global and Native may appear in either order but each only once. If anything else is left on
    // the line, the message depends on which of the two is still missing.
    while (AtWord(parser, "global") || AtWord(parser, "native")) {
        bool& flag = AtWord(parser, "global") ? function.isGlobal : function.isNative;
        if (flag) {
            Fail(parser, "expected Global and Native once each, found " + Describe(parser.token) +
                             " a second time");
        }
        flag = true;
        Advance(parser);
    }
    if (!AtLineEnd(parser)) {
        if (function.isGlobal && function.isNative) {
            Fail(parser, "expected the end of the line after Global Native, found " +
                             Describe(parser.token));
        }
        Fail(parser, std::string("expected ") + (function.isGlobal ? "Native" : "Global") +
                         " after the parameter list, found " + Describe(parser.token) +
                         " (only global native functions can be declared)");
    }
    // Reached only at a line end. The two checks name the missing flag, testing Native first, so a
    // line with neither flag reports Native.
    if (!function.isNative) {
        Fail(parser, "expected Native after the parameter list, found " + Describe(parser.token) +
                         " (only native functions can be declared: a function with a body is "
                         "not supported)");
    }
    if (!function.isGlobal) {
        Fail(parser, "expected Global after the parameter list, found " + Describe(parser.token) +
                         " (only global native functions can be declared)");
    }
    ExpectLineEnd(parser, "Global Native");
    parser.script.functions.push_back(std::move(function));
}

// A source is lines: blank (or only a comment), the Scriptname line first, function
// declarations, and after a declaration at most one documentation comment on lines of its own.
Script Parse(Parser& parser) {
    // Tracks which declaration may still take a documentation comment. A Scriptname or function
    // line sets it and taking a comment clears it, so a second comment in a row fails.
    enum class Documentable { Nothing, Script, LastFunction };
    Documentable undocumented = Documentable::Nothing;
    bool haveScript = false;
    Advance(parser);
    for (;;) {
        // A reference to parser.token, so after each Advance it shows the new current token.
        const Token& token = parser.token;
        if (token.kind == Tok::EndOfFile) {
            break;
        }
        // Blank lines and comment-only lines reduce to EndOfLine and are skipped without clearing
        // undocumented, so a documentation comment may follow its declaration after blank lines.
        if (token.kind == Tok::EndOfLine) {
            Advance(parser);
            continue;
        }
        if (token.kind == Tok::Doc) {
            if (undocumented == Documentable::Nothing) {
                if (!haveScript) {
                    Fail(parser, "expected the Scriptname line, found a { } documentation "
                                 "comment (a documentation comment goes right after the "
                                 "declaration it documents)");
                }
                Fail(parser, "expected a declaration, found a { } documentation comment that "
                             "follows no declaration (one goes right after the Scriptname line "
                             "or a function declaration, one per declaration)");
            }
            Script& script = parser.script;
            // The comment goes either to the script or to the last function pushed, which is the
            // one just parsed.
            bool ofScript = undocumented == Documentable::Script;
            (ofScript ? script.doc : script.functions.back().doc) = token.text;
            (ofScript ? script.docLine : script.functions.back().docLine) = token.line;
            undocumented = Documentable::Nothing;
            Advance(parser);
            // The comment must end its line, so '{ doc } Function' on one line fails.
            ExpectLineEnd(parser, "the documentation comment");
            continue;
        }
        if (AtWord(parser, "scriptname")) {
            if (haveScript) {
                Fail(parser, "expected one Scriptname line, found a second one (the first is on "
                             "line " +
                                 std::to_string(parser.script.line) + ")");
            }
            ParseScriptname(parser);
            haveScript = true;
            undocumented = Documentable::Script;
            continue;
        }
        // Before the Scriptname line only blank lines and comments are allowed.
        if (!haveScript) {
            Fail(parser, "expected the Scriptname line before any other declaration, found " +
                             Describe(token));
        }
        if (token.kind != Tok::Word) {
            Fail(parser, "expected a declaration, found " + Describe(token));
        }
        ParseFunction(parser);
        undocumented = Documentable::LastFunction;
    }
    // An empty or comment-only source ends here.
    if (!haveScript) {
        Fail(parser, "expected a Scriptname line, found the end of the file");
    }
    return std::move(parser.script);
}

} // namespace

// Each call builds a fresh lexer and parser, so calls share no state. An empty sourceFileName
// skips the file name check in ParseScriptname.
Script ParseScript(std::string_view source, std::string_view sourceFileName) {
    Parser parser;
    parser.lexer = StartLexer(source);
    parser.sourceFileName = sourceFileName;
    return Parse(parser);
}

} // namespace pexc
