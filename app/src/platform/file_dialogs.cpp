/*
 * Answers requests for a folder, a file or a save name, either through GTK's native chooser or
 * from the lines of a script file. Callers see one interface, and from_environment picks the side
 * when the object is made. On the native side each request first makes sure GTK is up, builds a
 * chooser, and hands it to one routine that runs it, releases it and returns the path. On the
 * scripted side all three kinds of request share one counter, so answers follow the order of the
 * calls whatever their kind.
 */
#include "file_dialogs.hpp"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include <gtk/gtk.h>

namespace ulvo_quillery::file_dialogs {

namespace fs = std::filesystem;

namespace {

class ScriptedDialogs : public FileDialogs {
public:
    explicit ScriptedDialogs(fs::path script) : script_(std::move(script)) {}

    std::optional<fs::path> pick_folder(const std::optional<std::string>&) override { return next_answer(); }
    std::optional<fs::path> pick_file(const FileFilter&) override { return next_answer(); }
    std::optional<fs::path> save_file(const std::string&, const std::string&, const FileFilter&) override {
        return next_answer();
    }

private:
    std::optional<fs::path> next_answer() {
        // The count moves on even when the answer turns out to be Cancel, so a line appended too
        // late is passed over: if the first dialog finds an empty file, the second one looks for
        // index 1, not 0.
        const size_t wanted = used_++;
        std::ifstream in(script_, std::ios::binary);
        std::string line;
        for (size_t i = 0; std::getline(in, line); i++) {
            if (i != wanted) continue;
            // A file with CRLF line ends leaves the CR after getline. It goes before the empty
            // test, so that a line holding only a CR is Cancel as well.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) return std::nullopt;
            return fs::path(line);
        }
        return std::nullopt;
    }

    fs::path script_;
    size_t used_ = 0;
};

// GTK is brought up once per process, keeping the C locale (number formatting elsewhere relies
// on it); the tray may have done so already.
bool gtk_up() {
    // The result is kept for the life of the process, failure included: when GTK cannot start at
    // the first dialog, later ones are Cancel without another try.
    static const bool ok = [] {
        if (gdk_display_get_default() != nullptr) return true;
        // This has to come before gtk_init_check, which would otherwise set the locale from the
        // environment.
        gtk_disable_setlocale();
        return static_cast<bool>(gtk_init_check(nullptr, nullptr));
    }();
    return ok;
}

// Lets GTK take the closed dialog off the screen before the window draws again.
void drain_events() {
    // At most 256 events are handled, without blocking, so a steady stream of them cannot hold up
    // the caller.
    for (int i = 0; i < 256 && gtk_events_pending(); i++) gtk_main_iteration_do(FALSE);
}

void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
    if (filter.extensions.empty()) return;
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const std::string& ext : filter.extensions) {
        // Both cases, so "notes.DB" is offered too.
        std::string lower = "*.", upper = "*.";
        for (char c : ext) {
            lower += static_cast<char>(g_ascii_tolower(c));
            upper += static_cast<char>(g_ascii_toupper(c));
        }
        gtk_file_filter_add_pattern(f, lower.c_str());
        if (upper != lower) gtk_file_filter_add_pattern(f, upper.c_str());
    }
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
}

// Takes over the caller's reference to `dialog`, which must not be used afterwards. Filters and
// suggested names have to be set before, as the call blocks until the user answers.
std::optional<fs::path> run_chooser(GtkFileChooserNative* dialog) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    std::optional<fs::path> result;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            result = fs::path(name);
            g_free(name);
        }
    }
    // Released on accept and cancel alike, and before the draining, so that the events of its
    // closing are handled there.
    g_object_unref(dialog);
    drain_events();
    return result;
}

class NativeDialogs : public FileDialogs {
public:
    std::optional<fs::path> pick_folder(const std::optional<std::string>& title) override {
        if (!gtk_up()) return std::nullopt;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title ? title->c_str() : "Choose a folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
        return run_chooser(dialog);
    }

    std::optional<fs::path> pick_file(const FileFilter& filter) override {
        if (!gtk_up()) return std::nullopt;
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new("Choose a file", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        add_filter(GTK_FILE_CHOOSER(dialog), filter);
        return run_chooser(dialog);
    }

    std::optional<fs::path> save_file(const std::string& title, const std::string& default_name,
                                      const FileFilter& filter) override {
        if (!gtk_up()) return std::nullopt;
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), default_name.c_str());
        add_filter(GTK_FILE_CHOOSER(dialog), filter);
        return run_chooser(dialog);
    }
};

}  // namespace

std::unique_ptr<FileDialogs> make_native() { return std::make_unique<NativeDialogs>(); }

std::unique_ptr<FileDialogs> make_scripted(fs::path script) {
    return std::make_unique<ScriptedDialogs>(std::move(script));
}

std::unique_ptr<FileDialogs> from_environment() {
    const char* script = std::getenv(kScriptEnv);
    if (script != nullptr && *script != '\0') return make_scripted(script);
    return make_native();
}

}  // namespace ulvo_quillery::file_dialogs
