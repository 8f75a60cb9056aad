#pragma once
// The error roads: a low-level step that can fail returns Result<T>; what ends a
// command throws Error (only the command layer catches it); problems of one
// statement are data in its diagnostics.
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace tallowmere {

// What kind of failure an error is, so that a caller can answer it in kind
// (an HTTP layer: 404, 400, 500) without reading its text.
enum class ErrorKind {
    NotFound,  // a named thing (row, file, rule, job) does not exist
    BadInput,  // input that does not fit: a malformed file, a refused value
    IO,        // the system refused a read or a write
    Plugin,    // plug-in code raised or returned what cannot be used
    Internal,  // anything else
};

// An error whose what() is the description shown to the user, exactly. The
// context (which parser, file or field) is for places where the wording is
// ours to choose, such as the review console's diagnostics.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& description, ErrorKind kind = ErrorKind::Internal, std::string context = {})
        : std::runtime_error(description), m_kind(kind), m_context(std::move(context)) {}
    static Error not_found(const std::string& description, std::string context = {}) {
        return Error(description, ErrorKind::NotFound, std::move(context));
    }
    static Error bad_input(const std::string& description, std::string context = {}) {
        return Error(description, ErrorKind::BadInput, std::move(context));
    }
    static Error io(const std::string& description, std::string context = {}) {
        return Error(description, ErrorKind::IO, std::move(context));
    }
    static Error plugin(const std::string& description, std::string context = {}) {
        return Error(description, ErrorKind::Plugin, std::move(context));
    }

    ErrorKind kind() const { return m_kind; }
    const std::string& context() const { return m_context; }

private:
    ErrorKind m_kind;
    std::string m_context;
};

// A file refused because reading it would pass one of the system's own
// limits (a ZIP bomb, a part, a text or a sheet too large for memory): the
// description names the file, the limit and its size. Callers that report
// a refused input rather than fail on a broken one tell it apart by type.
class LimitError : public Error {
public:
    explicit LimitError(const std::string& description, std::string context = {})
        : Error(description, ErrorKind::BadInput, std::move(context)) {}
};

// Raised by plug-in code: what() is str(exception); type and traceback are kept
// for diagnostics only.
class PluginError : public Error {
public:
    PluginError(const std::string& description, std::string type_name, std::string traceback)
        : Error(description, ErrorKind::Plugin), m_type_name(std::move(type_name)), m_traceback(std::move(traceback)) {}
    const std::string& type_name() const { return m_type_name; }
    const std::string& traceback() const { return m_traceback; }

private:
    std::string m_type_name;
    std::string m_traceback;
};

// A value or the description of why there is none, with the failure's kind.
template <typename T>
class Result {
public:
    Result(T value) : m_data(std::move(value)) {}
    static Result failure(std::string message, ErrorKind kind = ErrorKind::Internal, std::string context = {}) {
        return Result(Failure{std::move(message), kind, std::move(context)});
    }

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(m_data); }
    T& value() & { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(m_data).message; }
    ErrorKind error_kind() const { return std::get<1>(m_data).kind; }
    // The value, or throw Error with the failure's description, kind and context.
    T value_or_throw() && {
        if (!ok()) {
            const Failure& failure = std::get<1>(m_data);
            throw Error(failure.message, failure.kind, failure.context);
        }
        return std::get<0>(std::move(m_data));
    }

private:
    struct Failure {
        std::string message;
        ErrorKind kind = ErrorKind::Internal;
        std::string context;
    };
    explicit Result(Failure f) : m_data(std::move(f)) {}
    std::variant<T, Failure> m_data;
};

}  // namespace tallowmere
