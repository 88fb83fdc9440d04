/*
 * Turns a formula text into a list of postfix operations and runs that list on a stack of doubles.
 * Compile hands the source to a recursive-descent parser, which reads one token ahead, resolves
 * names against the given scopes and emits each operation after its operands, recording the
 * deepest stack they need. Calculate then walks the operations without looking at the grammar
 * again, asking the scopes for current values through the raw pointers stored at compile time.
 * Those pointers are why the scopes have to stay alive as long as the program. Two text helpers
 * rewrite a formula before it is compiled, and a simple variable holder serves as a ready-made
 * scope.
 */
#include "model/formula/BindingExpressionUnit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "core/StringsUnit.h"

namespace varno {

void RegisterBindingExpressionStrings() {
    // The flag makes repeated calls, also from several threads, add the strings a single time.
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSFormulaTooLong, "The formula is longer than %d characters!"},
            {&_RSFormulaTooDeep, "The formula is nested deeper than %d levels (position %d)!"},
            {&_RSFormulaEmpty, "The formula is empty!"},
            {&_RSFormulaUnexpectedEnd, "Unexpected end of the formula!"},
            {&_RSFormulaUnexpectedText, "Unexpected \"%s\" at position %d!"},
            {&_RSFormulaExpected, "\"%s\" expected at position %d!"},
            {&_RSFormulaName, "name"},
            {&_RSFormulaNumberOutOfRange, "The number \"%s\" at position %d is out of range!"},
            {&_RSFormulaUnterminatedText, "Unterminated text at position %d!"},
            {&_RSFormulaUnknownName, "Unknown name \"%s\" at position %d!"},
            {&_RSFormulaUnknownMember, "\"%s\" has no member \"%s\" (position %d)!"},
            {&_RSFormulaArgumentCount, "Function \"%s\" takes %d arguments, %d given (position %d)!"},
            {&_RSFormulaNotCompiled, "The formula is not compiled!"},
            {&_RSFormulaNoValue, "No value of \"%s\": %s"},
            {&_RSFormulaVariableNotFound, "Variable \"%s\" not found!"},
            {&_RSFormulaValueIsNull, "No value!"},
            {&_RSFormulaValueIsNotNumber, "The value \"%s\" is not a number!"},
        });
    });
}

// --- Scopes --------------------------------------------------------------------------------

bool IFormulaScope::FindFunction(std::string_view, TFormulaFunction&) const { return false; }
// A scope that overrides none of the lookups offers nothing: -1 here makes the parser reject the
// name, so the default value getters are reached only if a scope overrides a lookup without its
// getter.
int IFormulaScope::FindMember(std::string_view) const { return -1; }
TFormulaValue IFormulaScope::GetMemberValue(int) { return TFormulaValue::None(_RSFormulaValueIsNull()); }
int IFormulaScope::FindIndexedMember(std::string_view) const { return -1; }
TFormulaValue IFormulaScope::GetIndexedValue(int, std::string_view) {
    return TFormulaValue::None(_RSFormulaValueIsNull());
}

// Only the member name is settled at compile time. Whether the variable in the brackets exists is
// found out in GetIndexedValue, so a formula may compile before its variables are set.
int TFormulaVariables::FindIndexedMember(std::string_view name) const {
    return SameText(name, "V") ? 0 : -1;
}

TFormulaValue TFormulaVariables::GetIndexedValue(int, std::string_view index) {
    // The map's transparent comparator lets a string_view be looked up without building a string
    // for every evaluation.
    const auto it = FValues.find(index);
    if (it == FValues.end()) return TFormulaValue::None(Format(_RSFormulaVariableNotFound(), std::string(index)));
    return it->second;
}

// The marker is matched exactly, in capitals. The decimal separator is passed as a point, and a
// rejected text is quoted in the reason shortened to 40.
TFormulaValue FormulaValueFromText(std::string_view text) {
    if (text == "NULL") return TFormulaValue::None(_RSFormulaValueIsNull());
    double value;
    if (TryStrToFloat(text, value, '.')) return TFormulaValue::Number(value);
    return TFormulaValue::None(Format(_RSFormulaValueIsNotNumber(), Utf8Left(text, 40)));
}

// --- Text preparation ----------------------------------------------------------------------

namespace {

// Works on ASCII only and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged. 32 is the distance from 'A' (65) to 'a' (97).
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

}  // namespace

// Scans once from left to right and copies the replacement straight to the output, so inserted
// text is not searched again and To may contain From. Matches do not overlap: replacing "aa" by
// "b" in "aaa" gives "ba".
std::string ReplaceTextIgnoreCase(std::string_view text, std::string_view from, std::string_view to) {
    // An empty From would match at every position without advancing, and the loop would not end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= from.size() && SameAscii(text.substr(i, from.size()), from)) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// With the scope "P", "X12+x3" becomes P.V["X12"]+P.V["x3"]. The letter keeps its case, which
// matters to a scope that tells "X3" from "x3". Quotes are not recognised, so a second pass over
// the result would wrap the names inside the brackets again; apply it once.
std::string PrepareVariables(std::string_view text, std::string_view scope) {
    std::string out;
    out.reserve(text.size() + 16);
    size_t i = 0;
    while (i < text.size()) {
        if ((text[i] == 'X' || text[i] == 'x') && i + 1 < text.size() && IsDigit(text[i + 1])) {
            size_t end = i + 1;
            while (end < text.size() && IsDigit(text[end])) ++end;
            out += scope;
            out += ".V[\"";
            out += text.substr(i, end - i);
            out += "\"]";
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// --- Program -------------------------------------------------------------------------------

namespace {

// Each operation takes its operands from the top of the stack and leaves one result there. A new
// code needs its stack effect in Emit, where the default branch counts it as a binary operator,
// and a case in Calculate.
enum class TOpCode : uint8_t { Constant, Member, Indexed, Call, Negate, Add, Subtract, Multiply, Divide };

// One operation of any kind. Value is used by Constant, Scope by Member and Indexed, Function by
// Call; the rest keep their defaults. Scope is not owned.
struct TOp {
    explicit TOp(TOpCode code) : Code(code) {}
    TOpCode Code;
    int Member = 0;   // Member, Indexed: the scope's member number
    size_t Text = 0;  // Member, Indexed: index into the program's texts
    double Value = 0;
    IFormulaScope* Scope = nullptr;
    TFormulaFunction Function;
};

}  // namespace

// The compiled form of a formula, with Ops in execution order. An operation refers to its text by
// index, which stays valid while Texts grows.
struct TFormulaProgram {
    std::vector<TOp> Ops;
    // Indexed: the index text as written; Member: "Scope.Member".
    std::vector<std::string> Texts;
    // The largest number of values on the stack at once. Calculate sizes its buffer from it and
    // does no bounds checks of its own.
    size_t StackSize = 0;
};

namespace {

// Text is a view into the source, so a token is valid only as long as that string. For tkText it
// excludes the quotes, while Start still points at the opening one.
struct TToken {
    enum TKind { tkEnd, tkNumber, tkIdent, tkText, tkSymbol, tkInvalid };
    TKind Kind = tkEnd;
    size_t Start = 0;  // byte offset of the token
    std::string_view Text;
};

// FToken is the first token not yet consumed: each parsing method starts on the first token of its
// construct and leaves FToken on the one after it. Precedence follows from the call chain, with
// expressions made of terms, terms of signed operands, and those of primaries. A syntax error
// leaves by exception, so a parser object serves for one run.
class TFormulaParser {
public:
    TFormulaParser(std::string_view source, const TFormulaScopes& scopes, TFormulaProgram& program)
        : FSource(source), FScopes(scopes), FProgram(program) {}

    void Parse() {
        if (FSource.size() > CMaxFormulaLength)
            throw EFormulaSyntaxError(Format(_RSFormulaTooLong(), static_cast<int>(CMaxFormulaLength)), 0);
        Next();
        if (FToken.Kind == TToken::tkEnd) throw EFormulaSyntaxError(_RSFormulaEmpty(), 0);
        ParseExpression();
        // A complete expression followed by anything else is an error, as in "1 2" or "1)".
        if (FToken.Kind != TToken::tkEnd) Unexpected();
    }

private:
    // The parser recurses only through parentheses and argument lists, and Enter bounds those:
    // hostile text cannot exhaust the stack.
    void ParseExpression() {
        ParseOperations(&TFormulaParser::ParseTerm, '+', TOpCode::Add, '-', TOpCode::Subtract);
    }

    void ParseTerm() {
        ParseOperations(&TFormulaParser::ParseUnary, '*', TOpCode::Multiply, '/', TOpCode::Divide);
    }

    // Operands joined by either of two operators, from left to right.
    void ParseOperations(void (TFormulaParser::*operand)(), char first, TOpCode firstCode, char second,
                         TOpCode secondCode) {
        (this->*operand)();
        // Emitting the operator right after its right operand makes equal operators group to the
        // left: "8-3-2" becomes 8 3 - 2 -, which gives 3 and not 7.
        while (IsSymbol(first) || IsSymbol(second)) {
            const TOpCode code = IsSymbol(first) ? firstCode : secondCode;
            Next();
            (this->*operand)();
            Emit(TOp(code));
        }
    }

    // Signs are gathered in a loop so that a run of them costs no stack.
    void ParseUnary() {
        // Only the parity of the minus signs counts: "--5" emits just the constant, "-+5" the
        // constant and one Negate. The sign applies to the primary alone, before any
        // multiplication, and may follow an operator, as in "2*-3".
        bool negate = false;
        while (IsSymbol('-') || IsSymbol('+')) {
            if (IsSymbol('-')) negate = !negate;
            Next();
        }
        ParsePrimary();
        if (negate) Emit(TOp(TOpCode::Negate));
    }

    void ParsePrimary() {
        switch (FToken.Kind) {
            case TToken::tkNumber:
                EmitConstant(ParseNumber());
                Next();
                return;
            case TToken::tkIdent:
                ParseName();
                return;
            case TToken::tkSymbol:
                if (IsSymbol('(')) {
                    const size_t open = FToken.Start;
                    Enter(open);
                    Next();
                    ParseExpression();
                    Expect(')');
                    // The depth is given back only after the closing parenthesis, so it counts
                    // open nesting and not the total: "(1)+(2)" never goes deeper than 1.
                    --FDepth;
                    return;
                }
                // Does not return, so control cannot fall into the next case.
                Unexpected();
            default:
                Unexpected();
        }
    }

    void ParseName() {
        // A copy, because Next overwrites FToken while the name is still needed for the lookup and
        // for error positions.
        const TToken first = FToken;
        Next();
        if (!IsSymbol('.')) {
            // The only name allowed without a dot. Since the dot is tested first, "NaN" followed
            // by one is looked up as a scope like any other name.
            if (SameAscii(first.Text, "NaN")) {
                EmitConstant(std::numeric_limits<double>::quiet_NaN());
                return;
            }
            throw EFormulaSyntaxError(Format(_RSFormulaUnknownName(), Snippet(first.Text), Position(first.Start)),
                                      Position(first.Start));
        }
        IFormulaScope* scope = nullptr;
        for (const auto& [name, candidate] : FScopes)
            if (candidate && SameAscii(name, first.Text)) {
                scope = candidate;
                break;
            }
        if (!scope)
            throw EFormulaSyntaxError(Format(_RSFormulaUnknownName(), Snippet(first.Text), Position(first.Start)),
                                      Position(first.Start));
        Next();
        if (FToken.Kind != TToken::tkIdent) Expected(_RSFormulaName());
        const TToken member = FToken;
        Next();
        // The token after the member name decides which lookup is asked: "(" a function, "[" an
        // indexed member, anything else a plain member. One name can therefore exist in more than
        // one of these roles.
        if (IsSymbol('(')) {
            TFormulaFunction function;
            if (!scope->FindFunction(member.Text, function) || !function.Entry) UnknownMember(first, member);
            ParseCall(member, function);
        } else if (IsSymbol('[')) {
            const int id = scope->FindIndexedMember(member.Text);
            if (id < 0) UnknownMember(first, member);
            Next();
            // The index has to be a quoted literal; a computed index such as V[1+2] is refused
            // here.
            if (FToken.Kind != TToken::tkText) Expected("\"");
            const std::string_view index = FToken.Text;
            Next();
            Expect(']');
            TOp op(TOpCode::Indexed);
            op.Scope = scope;
            op.Member = id;
            op.Text = FProgram.Texts.size();
            // Copied because the token only views the source, while the index is handed to the
            // scope at every evaluation and also names the member when it has no value.
            FProgram.Texts.emplace_back(index);
            Emit(op);
        } else {
            const int id = scope->FindMember(member.Text);
            if (id < 0) UnknownMember(first, member);
            TOp op(TOpCode::Member);
            op.Scope = scope;
            op.Member = id;
            op.Text = FProgram.Texts.size();
            FProgram.Texts.push_back(std::string(first.Text) + "." + std::string(member.Text));
            Emit(op);
        }
    }

    // Entered with FToken on the opening parenthesis. Each argument leaves one value on the stack,
    // so they lie there in written order when the call runs. An argument list counts towards the
    // nesting limit just like a parenthesis.
    void ParseCall(const TToken& name, const TFormulaFunction& function) {
        Enter(FToken.Start);
        Next();
        int count = 0;
        if (!IsSymbol(')')) {
            for (;;) {
                ParseExpression();
                ++count;
                if (!IsSymbol(',')) break;
                Next();
            }
        }
        Expect(')');
        --FDepth;
        // This check also protects the stack: Emit and Calculate subtract ArgumentCount, which is
        // right only if exactly that many values were pushed.
        if (count != function.ArgumentCount)
            throw EFormulaSyntaxError(Format(_RSFormulaArgumentCount(), Snippet(name.Text), function.ArgumentCount,
                                             count, Position(name.Start)),
                                      Position(name.Start));
        TOp op(TOpCode::Call);
        op.Function = function;
        Emit(op);
    }

    // from_chars reads the point as decimal separator whatever the locale. It reports too large
    // and too small alike as out of range, so IsUnderflow tells them apart: "1e-400" becomes 0,
    // "1e400" is an error.
    double ParseNumber() {
        const std::string_view text = FToken.Text;
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size()) return value;
        if (ec == std::errc::result_out_of_range && IsUnderflow(text)) return 0.0;
        throw EFormulaSyntaxError(Format(_RSFormulaNumberOutOfRange(), Snippet(text), Position(FToken.Start)),
                                  Position(FToken.Start));
    }

    // Decimal order of magnitude of a literal that did not fit: below zero means too small.
    static bool IsUnderflow(std::string_view text) {
        // Counts the digits before the point from the first nonzero one, or minus the zeros that
        // follow the point before it, then adds the exponent. "1e-400" gives 1 - 400 = -399, too
        // small; "0.001e400" gives -2 + 400 = 398, too large.
        int64_t order = 0;
        bool seenDigit = false, seenPoint = false;
        size_t i = 0;
        for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
            if (text[i] == '.') {
                seenPoint = true;
            } else if (!seenDigit && text[i] == '0') {
                if (seenPoint) --order;
            } else {
                if (!seenDigit && !seenPoint) order = 0;
                if (!seenPoint) ++order;
                seenDigit = true;
            }
        }
        // All digits are zero, so the value is zero whatever the exponent says.
        if (!seenDigit) return true;
        int64_t exponent = 0;
        bool negative = false;
        if (i < text.size()) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
            // The cap keeps a long exponent from overflowing. It cannot change the sign of the
            // sum, because the length limit on formulas keeps the order far below 1000000.
            for (; i < text.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), 1000000);
        }
        return order + (negative ? -exponent : exponent) < 0;
    }

    void Enter(size_t start) {
        // Exactly CMaxFormulaNesting levels pass; the next one throws. Every successful call needs
        // a matching decrement of FDepth once the closing parenthesis is consumed.
        if (++FDepth > CMaxFormulaNesting)
            throw EFormulaSyntaxError(Format(_RSFormulaTooDeep(), CMaxFormulaNesting, Position(start)),
                                      Position(start));
    }

    void EmitConstant(double value) {
        TOp op(TOpCode::Constant);
        op.Value = value;
        Emit(op);
    }

    // Replays the effect of each operation on the stack height to find its peak. For "1+2*3" the
    // three constants raise it to 3, Multiply lowers it to 2 and Add to 1, so StackSize is 3. A
    // call removes its arguments and adds its result, so one without arguments raises the height
    // by 1. These effects must match what Calculate does.
    void Emit(const TOp& op) {
        switch (op.Code) {
            case TOpCode::Constant:
            case TOpCode::Member:
            case TOpCode::Indexed: ++FStack; break;
            case TOpCode::Call: FStack = FStack - static_cast<size_t>(op.Function.ArgumentCount) + 1; break;
            case TOpCode::Negate: break;
            default: --FStack; break;
        }
        FProgram.StackSize = std::max(FProgram.StackSize, FStack);
        FProgram.Ops.push_back(op);
    }

    bool IsSymbol(char c) const {
        // The kind is tested too, so that a quoted "(" is not taken for a parenthesis.
        return FToken.Kind == TToken::tkSymbol && FToken.Text.size() == 1 && FToken.Text[0] == c;
    }

    void Expect(char c) {
        if (!IsSymbol(c)) Expected(std::string(1, c));
        Next();
    }

    [[noreturn]] void Expected(const std::string& what) {
        if (FToken.Kind == TToken::tkEnd) throw EFormulaSyntaxError(_RSFormulaUnexpectedEnd(), Position(FToken.Start));
        throw EFormulaSyntaxError(Format(_RSFormulaExpected(), what, Position(FToken.Start)), Position(FToken.Start));
    }

    [[noreturn]] void Unexpected() {
        if (FToken.Kind == TToken::tkEnd) throw EFormulaSyntaxError(_RSFormulaUnexpectedEnd(), Position(FToken.Start));
        throw EFormulaSyntaxError(Format(_RSFormulaUnexpectedText(), Snippet(FToken.Text), Position(FToken.Start)),
                                  Position(FToken.Start));
    }

    [[noreturn]] void UnknownMember(const TToken& scope, const TToken& member) {
        throw EFormulaSyntaxError(
            Format(_RSFormulaUnknownMember(), Snippet(scope.Text), Snippet(member.Text), Position(member.Start)),
            Position(member.Start));
    }

    // Turns a byte offset into a character position counted from 1, so a two-byte letter before
    // the token moves the position by one, not two.
    size_t Position(size_t offset) const { return Utf8Length(FSource.substr(0, offset)) + 1; }

    // Message texts quote at most a few characters, re-encoded so that they are valid UTF-8.
    static std::string Snippet(std::string_view text) {
        constexpr size_t CLimit = 24;
        // A UTF-8 character takes at most four bytes, so this prefix is enough for the limit and a
        // huge token is not decoded whole.
        const std::u32string decoded = Utf8Decode(text.substr(0, CLimit * 4));
        if (decoded.size() <= CLimit) return Utf8Encode(decoded);
        return Utf8Encode(std::u32string_view(decoded).substr(0, CLimit)) + "…";
    }

    // Reads the token at FPos into FToken and moves FPos behind it. Signs are separate symbols and
    // never part of a number, apart from the one in an exponent. At the end of the text it keeps
    // returning tkEnd.
    void Next() {
        size_t i = FPos;
        while (i < FSource.size() && (FSource[i] == ' ' || FSource[i] == '\t' || FSource[i] == '\r' ||
                                      FSource[i] == '\n'))
            ++i;
        FToken.Start = i;
        if (i >= FSource.size()) {
            FToken.Kind = TToken::tkEnd;
            FToken.Text = {};
            FPos = i;
            return;
        }
        const char c = FSource[i];
        size_t end = i + 1;
        if (IsDigit(c) || (c == '.' && i + 1 < FSource.size() && IsDigit(FSource[i + 1]))) {
            FToken.Kind = TToken::tkNumber;
            end = i;
            while (end < FSource.size() && IsDigit(FSource[end])) ++end;
            if (end < FSource.size() && FSource[end] == '.') {
                ++end;
                while (end < FSource.size() && IsDigit(FSource[end])) ++end;
            }
            if (end < FSource.size() && (FSource[end] == 'e' || FSource[end] == 'E')) {
                // The exponent is taken only if at least one digit follows. In "2e+" the number is
                // just "2", and the "e" is then read as a name.
                size_t exp = end + 1;
                if (exp < FSource.size() && (FSource[exp] == '+' || FSource[exp] == '-')) ++exp;
                if (exp < FSource.size() && IsDigit(FSource[exp])) {
                    while (exp < FSource.size() && IsDigit(FSource[exp])) ++exp;
                    end = exp;
                }
            }
        } else if (IsIdentStart(c)) {
            FToken.Kind = TToken::tkIdent;
            while (end < FSource.size() && IsIdentChar(FSource[end])) ++end;
        } else if (c == '"' || c == '\'') {
            // There are no escapes: the text runs to the next quote of the same kind, and the
            // other kind may stand inside it.
            const size_t close = FSource.find(c, i + 1);
            if (close == std::string_view::npos)
                throw EFormulaSyntaxError(Format(_RSFormulaUnterminatedText(), Position(i)), Position(i));
            FToken.Kind = TToken::tkText;
            FToken.Text = FSource.substr(i + 1, close - i - 1);
            FPos = close + 1;
            return;
        } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '(' || c == ')' || c == '[' || c == ']' ||
                   c == ',' || c == '.') {
            FToken.Kind = TToken::tkSymbol;
        } else {
            // One whole character, so that the message can quote it.
            FToken.Kind = TToken::tkInvalid;
            const unsigned char lead = static_cast<unsigned char>(c);
            // The length comes from the lead byte, for example 2 for 0xC3, and is cut at the end
            // of the source in case the character is incomplete.
            const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            end = std::min(FSource.size(), i + length);
        }
        FToken.Text = FSource.substr(i, end - i);
        FPos = end;
    }

    std::string_view FSource;
    const TFormulaScopes& FScopes;
    TFormulaProgram& FProgram;
    TToken FToken;
    size_t FPos = 0;
    int FDepth = 0;
    // Height of the value stack after the operations emitted so far; 1 once a whole formula has
    // been parsed.
    size_t FStack = 0;
};

}  // namespace

// --- TBindingExpression --------------------------------------------------------------------

TBindingExpression::TBindingExpression() : FSource("NaN") { Compile(); }

TBindingExpression::TBindingExpression(std::string source) : FSource(std::move(source)) {}

// Defined here, where TFormulaProgram is complete: unique_ptr cannot delete the incomplete type
// that the header declares.
TBindingExpression::~TBindingExpression() = default;
TBindingExpression::TBindingExpression(TBindingExpression&&) noexcept = default;
TBindingExpression& TBindingExpression::operator=(TBindingExpression&&) noexcept = default;

void TBindingExpression::SetSource(std::string source) {
    FSource = std::move(source);
    // Without this, Calculate would go on running the program of the previous text.
    FProgram.reset();
}

void TBindingExpression::Compile(const TFormulaScopes& scopes) {
    // Dropped first, so that a syntax error leaves no old program behind. The new one is stored
    // only after Parse has returned. The scope list itself is needed just during this call; the
    // scopes it points to are needed for longer.
    FProgram.reset();
    auto program = std::make_unique<TFormulaProgram>();
    TFormulaParser(FSource, scopes, *program).Parse();
    FProgram = std::move(program);
}

TFormulaResult TBindingExpression::Calculate() const {
    TFormulaResult result;
    if (!FProgram) return result;
    const TFormulaProgram& program = *FProgram;
    // Formulas needing up to 32 stack slots are evaluated without a heap allocation for the stack.
    // The array is left uninitialised, since operations read only slots written earlier.
    std::array<double, 32> local;
    std::vector<double> heap;
    double* stack = local.data();
    if (program.StackSize > local.size()) {
        heap.resize(program.StackSize);
        stack = heap.data();
    }
    size_t top = 0;  // number of values on the stack
    bool divisionByZero = false;
    for (const TOp& op : program.Ops) {
        switch (op.Code) {
            case TOpCode::Constant:
                stack[top++] = op.Value;
                break;
            case TOpCode::Member:
            case TOpCode::Indexed: {
                TFormulaValue value = op.Code == TOpCode::Member
                                          ? op.Scope->GetMemberValue(op.Member)
                                          : op.Scope->GetIndexedValue(op.Member, program.Texts[op.Text]);
                // The first missing value, in the order the formula is evaluated, ends the run;
                // later members are not asked and the result stays NaN.
                if (!value.HasValue) {
                    result.Status = TFormulaStatus::fsNoValue;
                    result.Name = program.Texts[op.Text];
                    result.Reason = std::move(value.Reason);
                    return result;
                }
                stack[top++] = value.Value;
                break;
            }
            case TOpCode::Call: {
                // Moves down to the first argument, so the function sees its arguments as an array
                // in written order, and its result then replaces them. With one value below and
                // two arguments, top goes from 3 to 1, the result lands in slot 1 and top becomes
                // 2.
                top -= static_cast<size_t>(op.Function.ArgumentCount);
                stack[top] = op.Function.Entry(op.Function.Context, stack + top);
                ++top;
                break;
            }
            case TOpCode::Negate:
                stack[top - 1] = -stack[top - 1];
                break;
            case TOpCode::Add:
                --top;
                stack[top - 1] += stack[top];
                break;
            case TOpCode::Subtract:
                --top;
                // The right operand was pushed last, so it is on top and the left one lies below
                // it; the order matters here and in Divide.
                stack[top - 1] -= stack[top];
                break;
            case TOpCode::Multiply:
                --top;
                stack[top - 1] *= stack[top];
                break;
            case TOpCode::Divide:
                --top;
                // Only noted, as the division still yields an infinity or NaN that later steps may
                // absorb: "1/(1/0)" ends as 0 and is reported as fsOk.
                if (stack[top] == 0) divisionByZero = true;
                stack[top - 1] /= stack[top];
                break;
        }
    }
    // A parsed formula leaves exactly one value, in the lowest slot.
    result.Value = stack[0];
    if (std::isfinite(result.Value))
        result.Status = TFormulaStatus::fsOk;
    else
        result.Status = divisionByZero ? TFormulaStatus::fsDivisionByZero : TFormulaStatus::fsNotFinite;
    return result;
}

// Built on Calculate and differs only in how failures are reported. The default branch covers the
// finite result and both non-finite statuses, so a caller that needs a finite number has to check
// for it.
double TBindingExpression::Evaluate() const {
    TFormulaResult result = Calculate();
    switch (result.Status) {
        case TFormulaStatus::fsNotCompiled:
            throw EFormulaEvaluationError(_RSFormulaNotCompiled(), result.Status, {});
        case TFormulaStatus::fsNoValue:
            throw EFormulaEvaluationError(Format(_RSFormulaNoValue(), result.Name, result.Reason), result.Status,
                                          result.Name);
        default:
            return result.Value;
    }
}

}  // namespace varno
