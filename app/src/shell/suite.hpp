// Hand-offs to the ticket product through its ulvoruckle:// URLs, and the system URL opener they use.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ulvo_quillery::suite {

// Something that opens a URL with the desktop's handler; throws QuilleryError when it cannot.
using UrlOpener = std::function<void(const std::string& url)>;

// Opens `url` by running `launcher` (default "xdg-open") directly, without a shell, with the URL as
// its only argument and standard input, output and error on /dev/null; waits for it to exit.
// Throws QuilleryError (Message): the system's error when it cannot start, or "Launcher {} failed
// with {}" when it exits unsuccessfully.
void open_url(const std::string& url, const std::string& launcher = "xdg-open");

// `text` percent-encoded byte by byte: ASCII letters, digits and "-._~" kept, every other byte as
// "%" and two uppercase hex digits.
std::string percent_encode(std::string_view text);

// "ulvoruckle://attach-note?note_id=" + the percent-encoded id.
std::string build_ruckle_attach_url(std::string_view note_id);

// "ulvoruckle://open?ticket_id=" + the percent-encoded ticket key.
std::string build_ruckle_open_url(std::string_view ticket_key);

// Asks the ticket product to attach the note to a ticket picked there. Passes the opener's error on.
void open_ruckle_attach_note(std::string_view note_id, const UrlOpener& open = [](const std::string& u) { open_url(u); });

// Shows the ticket `ticket_key` (such as "RUK-288") in the ticket product. Passes the opener's error on.
void open_ruckle_ticket(std::string_view ticket_key, const UrlOpener& open = [](const std::string& u) { open_url(u); });

}  // namespace ulvo_quillery::suite
