// The formula engine of calculated parameters and statistic views: a formula text is compiled
// once into a small stack program against named scopes and then evaluated per row or poll.
// A formula reaches nothing but numbers, + - * /, parentheses and what its scopes offer:
// functions, plain members and the indexed member V["name"].
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "core/LanguageManagerUnit.h"

namespace varno {

struct TFormulaProgram;

RESOURCESTRING(_RSFormulaTooLong, "Формула длиннее %d символов!");
RESOURCESTRING(_RSFormulaTooDeep, "Вложенность формулы глубже %d уровней (позиция %d)!");
RESOURCESTRING(_RSFormulaEmpty, "Формула пуста!");
RESOURCESTRING(_RSFormulaUnexpectedEnd, "Неожиданный конец формулы!");
RESOURCESTRING(_RSFormulaUnexpectedText, "Неожиданный текст «%s» в позиции %d!");
RESOURCESTRING(_RSFormulaExpected, "Ожидалось «%s» в позиции %d!");
RESOURCESTRING(_RSFormulaName, "имя");
RESOURCESTRING(_RSFormulaNumberOutOfRange, "Число «%s» в позиции %d вне допустимого диапазона!");
RESOURCESTRING(_RSFormulaUnterminatedText, "Незакрытая строка в позиции %d!");
RESOURCESTRING(_RSFormulaUnknownName, "Неизвестное имя «%s» в позиции %d!");
RESOURCESTRING(_RSFormulaUnknownMember, "У «%s» нет члена «%s» (позиция %d)!");
RESOURCESTRING(_RSFormulaArgumentCount, "Функция «%s» принимает аргументов: %d, передано: %d (позиция %d)!");
RESOURCESTRING(_RSFormulaNotCompiled, "Формула не скомпилирована!");
RESOURCESTRING(_RSFormulaNoValue, "Нет значения «%s»: %s");
RESOURCESTRING(_RSFormulaVariableNotFound, "Переменная «%s» не найдена!");
RESOURCESTRING(_RSFormulaValueIsNull, "Значение отсутствует!");
RESOURCESTRING(_RSFormulaValueIsNotNumber, "Значение «%s» не является числом!");

// Registers the English texts; safe to call more than once.
void RegisterBindingExpressionStrings();

// Formulas are short; these bounds keep hostile text from costing memory or stack.
inline constexpr size_t CMaxFormulaLength = 65536;  // bytes
inline constexpr int CMaxFormulaNesting = 100;      // parentheses and argument lists

class EFormulaError : public Exception {
public:
    using Exception::Exception;
};

// The text does not compile. Position counts characters from 1; 0 when it concerns the whole text.
class EFormulaSyntaxError : public EFormulaError {
public:
    EFormulaSyntaxError(const std::string& message, size_t position)
        : EFormulaError(message), FPosition(position) {}
    size_t Position() const { return FPosition; }

private:
    size_t FPosition;
};

enum class TFormulaStatus {
    fsOk,              // a finite number
    fsNotCompiled,     // nothing to evaluate
    fsNoValue,         // a scope had no value for a member it was asked for
    fsDivisionByZero,  // the result is not finite and a divisor was zero
    fsNotFinite,       // the result is NaN or infinite otherwise
};

// Evaluation gave no number: not compiled, or a member had no value.
class EFormulaEvaluationError : public EFormulaError {
public:
    EFormulaEvaluationError(const std::string& message, TFormulaStatus status, std::string name)
        : EFormulaError(message), FStatus(status), FName(std::move(name)) {}
    TFormulaStatus Status() const { return FStatus; }
    // The member that had no value, as the formula wrote it (for example V["X3"]: "X3").
    const std::string& Name() const { return FName; }

private:
    TFormulaStatus FStatus;
    std::string FName;
};

// What a scope hands to a formula: a number, or no value and why.
struct TFormulaValue {
    bool HasValue = false;
    double Value = std::numeric_limits<double>::quiet_NaN();
    std::string Reason;

    static TFormulaValue Number(double value) { return {true, value, {}}; }
    static TFormulaValue None(std::string reason) {
        return {false, std::numeric_limits<double>::quiet_NaN(), std::move(reason)};
    }
};

// A number in invariant notation ("12.5"); "NULL" and anything else give no value.
TFormulaValue FormulaValueFromText(std::string_view text);

using TFormulaFunctionEntry = double (*)(const void* context, const double* arguments);

struct TFormulaFunction {
    int ArgumentCount = 0;
    TFormulaFunctionEntry Entry = nullptr;
    const void* Context = nullptr;
};

// One named scope of a formula. Names are resolved when the formula compiles (ASCII letters in
// either case); the index text of V["..."] is handed over as written, at every evaluation.
class IFormulaScope {
public:
    virtual ~IFormulaScope() = default;
    virtual bool FindFunction(std::string_view name, TFormulaFunction& function) const;
    // A member's number for GetMemberValue, or -1.
    virtual int FindMember(std::string_view name) const;
    virtual TFormulaValue GetMemberValue(int member);
    // An indexed member's number for GetIndexedValue, or -1.
    virtual int FindIndexedMember(std::string_view name) const;
    virtual TFormulaValue GetIndexedValue(int member, std::string_view index);
};

// Scope name → scope, not owned; looked up ignoring ASCII letter case, the first match wins.
using TFormulaScopes = std::vector<std::pair<std::string, IFormulaScope*>>;

struct TFormulaResult {
    TFormulaStatus Status = TFormulaStatus::fsNotCompiled;
    double Value = std::numeric_limits<double>::quiet_NaN();
    std::string Name;    // fsNoValue: the member without a value
    std::string Reason;  // fsNoValue: the scope's reason
    bool Ok() const { return Status == TFormulaStatus::fsOk; }
};

class TBindingExpression {
public:
    // The source "NaN", compiled without scopes.
    TBindingExpression();
    // Not compiled yet.
    explicit TBindingExpression(std::string source);
    ~TBindingExpression();
    TBindingExpression(TBindingExpression&&) noexcept;
    TBindingExpression& operator=(TBindingExpression&&) noexcept;
    TBindingExpression(const TBindingExpression&) = delete;
    TBindingExpression& operator=(const TBindingExpression&) = delete;

    const std::string& Source() const { return FSource; }
    // Drops the compiled program.
    void SetSource(std::string source);

    // Raises EFormulaSyntaxError and leaves the expression uncompiled when the text is at fault.
    // The scopes must outlive the compiled program.
    void Compile(const TFormulaScopes& scopes = {});
    bool Compiled() const { return FProgram != nullptr; }

    // Never raises; a non-finite value comes back with its status.
    TFormulaResult Calculate() const;
    // NaN and infinity are returned as they come; not compiled or a member without a value
    // raise EFormulaEvaluationError.
    double Evaluate() const;

private:
    std::string FSource;
    std::unique_ptr<TFormulaProgram> FProgram;
};

// Every occurrence of From, matched ignoring ASCII letter case, over the whole text.
std::string ReplaceTextIgnoreCase(std::string_view text, std::string_view from, std::string_view to);
// Every "X" or "x" followed by digits, wherever it stands, becomes Scope.V["<as written>"].
std::string PrepareVariables(std::string_view text, std::string_view scope);

// A plain variable holder: V["name"] gives the number stored under the name (case-sensitive).
class TFormulaVariables : public IFormulaScope {
public:
    void SetValue(const std::string& name, double value) { FValues[name] = TFormulaValue::Number(value); }
    void SetNoValue(const std::string& name, std::string reason) {
        FValues[name] = TFormulaValue::None(std::move(reason));
    }
    void Remove(const std::string& name) { FValues.erase(name); }
    void Clear() { FValues.clear(); }

    int FindIndexedMember(std::string_view name) const override;
    TFormulaValue GetIndexedValue(int member, std::string_view index) override;

private:
    std::map<std::string, TFormulaValue, std::less<>> FValues;
};

}  // namespace varno
