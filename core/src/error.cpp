/*
 * Turns failures of several kinds into one exception type, QuilleryError, whose what() text starts
 * with a prefix for the kind while detail_ keeps the bare text. Apart from throw_message, the
 * throwing helpers build a FacilityError first and nest it in the QuilleryError, so a handler
 * catches the outer type and can still reach the cause. error_chain unwinds that nesting from the
 * outside in.
 */
#include "quillery_core/error.hpp"

#include "quillery_core/text.hpp"

#include <cstring>

namespace quillery_core {

namespace {

const char* prefix_of(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Io: return "IO error: ";
    case ErrorKind::Db: return "database error: ";
    case ErrorKind::Yaml: return "YAML error: ";
    case ErrorKind::Json: return "JSON error: ";
    case ErrorKind::Notify: return "notify error: ";
    case ErrorKind::Message: return "";
    }
    return "";
}

// The cause is thrown and caught at once because std::throw_with_nested captures the exception
// being handled; outside a handler it would capture nothing.
[[noreturn]] void throw_caused(const FacilityError& cause) {
    try {
        throw cause;
    } catch (...) {
        std::throw_with_nested(QuilleryError(cause.kind(), cause.what()));
    }
}

}  // namespace

QuilleryError::QuilleryError(ErrorKind kind, const std::string& text)
    : std::runtime_error(prefix_of(kind) + text), kind_(kind), detail_(text) {}

const char* QuilleryError::variant_name() const noexcept {
    switch (kind_) {
    case ErrorKind::Io: return "Io";
    case ErrorKind::Db: return "Db";
    case ErrorKind::Yaml: return "Yaml";
    case ErrorKind::Json: return "Json";
    case ErrorKind::Notify: return "Notify";
    case ErrorKind::Message: return "Message";
    }
    return "Message";
}

std::string QuilleryError::debug() const { return std::string(variant_name()) + "(" + quoted_text(detail_) + ")"; }

std::string os_error_text(int errno_value) {
    return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

void throw_io(int errno_value) { throw_caused(FacilityError(ErrorKind::Io, os_error_text(errno_value), errno_value)); }
void throw_io(const std::error_code& ec) {
    // Values of both categories are read as errno numbers, so ENOENT ends in "(os error 2)" on
    // Linux. This call does not return, which leaves other categories to the line below with their
    // own message.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) throw_io(ec.value());
    throw_caused(FacilityError(ErrorKind::Io, ec.message(), ec.value()));
}
void throw_io_text(const std::string& text) { throw_caused(FacilityError(ErrorKind::Io, text)); }
void throw_db(const std::string& text, int code) { throw_caused(FacilityError(ErrorKind::Db, text, code)); }
void throw_yaml(const std::string& text) { throw_caused(FacilityError(ErrorKind::Yaml, text)); }
void throw_json(const std::string& text) { throw_caused(FacilityError(ErrorKind::Json, text)); }
void throw_notify(const std::string& text) { throw_caused(FacilityError(ErrorKind::Notify, text)); }
void throw_message(const std::string& text) { throw QuilleryError(ErrorKind::Message, text); }

std::vector<std::string> error_chain(const std::exception& e) {
    std::vector<std::string> out{e.what()};
    try {
        // Returns quietly when e carries nothing nested, which ends the recursion.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        auto rest = error_chain(inner);
        out.insert(out.end(), rest.begin(), rest.end());
    } catch (...) {
        // An object outside std::exception has no what() and cannot be followed further.
        out.push_back("unknown error");
    }
    return out;
}

}  // namespace quillery_core
