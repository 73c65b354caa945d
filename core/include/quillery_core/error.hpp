// The single error type of the vault core.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quillery_core {

enum class ErrorKind { Io, Db, Yaml, Json, Notify, Message };

// A failing facility's own error, carried as the nested cause of a QuilleryError.
// what() is the facility's text ("No such file or directory (os error 2)", SQLite's message, ...).
class FacilityError : public std::runtime_error {
public:
    FacilityError(ErrorKind kind, const std::string& text, int code = 0)
        : std::runtime_error(text), kind_(kind), code_(code) {}
    ErrorKind kind() const noexcept { return kind_; }
    // errno for Io, the extended result code for Db, 0 otherwise.
    int code() const noexcept { return code_; }

private:
    ErrorKind kind_;
    int code_;
};

// What every fallible core operation throws. The display text (what()) is "IO error: {}",
// "database error: {}", "YAML error: {}", "JSON error: {}", "notify error: {}" or the message
// itself. The first five are thrown with std::throw_with_nested so that the facility error is
// reachable as the cause (std::rethrow_if_nested); a Message has no cause.
class QuilleryError : public std::runtime_error {
public:
    QuilleryError(ErrorKind kind, const std::string& text);
    ErrorKind kind() const noexcept { return kind_; }
    // "Io", "Db", "Yaml", "Json", "Notify" or "Message".
    const char* variant_name() const noexcept;
    // The variant name with the carried value in parentheses: Io("..."), Message("...").
    std::string debug() const;
    // The carried text without the variant's prefix.
    const std::string& detail() const noexcept { return detail_; }
    // The note file (vault-relative, '/'-separated) at which a whole-vault operation stopped;
    // empty otherwise. Not part of what(): the command line prints it on a line of its own.
    const std::string& note_file() const noexcept { return note_file_; }
    void set_note_file(std::string path) { note_file_ = std::move(path); }
    // How many notes a whole-vault operation could not read, this one among them; 0 otherwise.
    size_t unreadable_notes() const noexcept { return unreadable_notes_; }
    void set_unreadable_notes(size_t count) { unreadable_notes_ = count; }

private:
    ErrorKind kind_;
    std::string detail_;
    std::string note_file_;
    size_t unreadable_notes_ = 0;
};

[[noreturn]] void throw_io(int errno_value);
[[noreturn]] void throw_io(const std::error_code& ec);
[[noreturn]] void throw_io_text(const std::string& text);  // an IO failure without an errno
[[noreturn]] void throw_db(const std::string& text, int code = 0);
[[noreturn]] void throw_yaml(const std::string& text);
[[noreturn]] void throw_json(const std::string& text);
[[noreturn]] void throw_notify(const std::string& text);
[[noreturn]] void throw_message(const std::string& text);

// The operating system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int errno_value);

// The display texts of `e` and of each nested cause below it, outermost first.
std::vector<std::string> error_chain(const std::exception& e);

}  // namespace quillery_core
