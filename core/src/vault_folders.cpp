// Folders under the vault's notes folder: list, create, delete, rename/move with their notes.
#include "quillery_core/vault_folders.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/index.hpp"
#include "quillery_core/text.hpp"
#include "path_parts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace quillery_core {

namespace {

struct LinkedFolder {
    fs::path path;
    std::string text;
};

// Lists the folders below `folder`. Folders reached through symbolic links are put aside and
// walked after every real one, so a folder that has a place of its own is listed under it.
void walk_folders(const fs::path& folder, const std::string& prefix, std::vector<std::string>& out,
                  std::set<FileKey>& visited, std::vector<LinkedFolder>& linked) {
    for_each_entry(folder, [&](const fs::directory_entry& entry) {
        // An entry whose target cannot be followed (a dangling link, a link loop, a link through a
        // file) is no folder; it must not spoil the listing of every other folder.
        std::error_code sec;
        if (!entry.is_directory(sec)) return;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return;
        std::string text = prefix.empty() ? name : prefix + "/" + name;
        if (entry.is_symlink(sec)) {
            linked.push_back({entry.path(), std::move(text)});
            return;
        }
        if (!first_visit(entry.path(), visited)) return;
        out.push_back(text);
        walk_folders(entry.path(), text, out, visited, linked);
    });
}

// F lies in `folder` when it is the folder or below it.
bool folder_within(std::string_view f, std::string_view folder) {
    return f == folder || (f.size() > folder.size() && f.starts_with(folder) && f[folder.size()] == '/');
}

struct IndexedNote {
    std::string id;
    std::string folder;     // of its index path
    fs::path file_name;     // of its index path
};

// The live notes that the index places in `folder` or below, in list_note_ids order.
std::vector<IndexedNote> notes_in_folder(const Vault& vault, const std::string& folder) {
    std::vector<IndexedNote> out;
    for (const auto& id : vault.list_note_ids()) {
        auto rel = index::path_for_id(vault.conn, id);
        if (!rel) continue;
        std::string f = folder_from_vault_rel_path(*rel);
        if (folder_within(f, folder)) out.push_back({id, std::move(f), fs::path(*rel).filename()});
    }
    return out;
}

// Where folder `f` (the source or below it) goes when `from` becomes `to`.
std::string carried_folder(const std::string& f, const std::string& from, const std::string& to) {
    return f == from ? to : to + f.substr(from.size());
}

bool exists_no_follow(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes the folders below `dir` that are empty once their own empty folders are gone, and
// nothing else: files, links and folders that still hold something stay.
void prune_empty_folders(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> subs;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (it->symlink_status(sec).type() == fs::file_type::directory) subs.push_back(it->path());
    }
    for (const auto& sub : subs) {
        prune_empty_folders(sub);
        ::rmdir(sub.c_str());  // fails harmlessly while the folder holds something
    }
}

std::error_code rename_in_one_step(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::system_category());
    return {};
}

}  // namespace

void collect_folders(const fs::path& folder, const std::string& prefix, std::vector<std::string>& out) {
    std::set<FileKey> visited;
    if (!first_visit(folder, visited)) return;
    std::vector<LinkedFolder> linked;
    walk_folders(folder, prefix, out, visited, linked);
    for (size_t i = 0; i < linked.size(); ++i) {
        LinkedFolder next = linked[i];  // walking may grow the list
        if (!first_visit(next.path, visited)) continue;
        out.push_back(next.text);
        walk_folders(next.path, next.text, out, visited, linked);
    }
}

fs::path Vault::folder_abs(std::string_view folder) const {
    const std::string norm = normalize_folder(folder);
    fs::path out = notes_dir();
    size_t start = 0;
    while (start < norm.size()) {
        size_t slash = norm.find('/', start);
        if (slash == std::string::npos) slash = norm.size();
        out /= norm.substr(start, slash - start);
        start = slash + 1;
    }
    return out;
}

std::vector<std::string> Vault::list_folders() const {
    std::vector<std::string> out;
    collect_folders(notes_dir(), "", out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string Vault::create_folder(std::string_view folder) const {
    refuse_nul_in_folder(folder);
    std::string norm = normalize_folder(folder);
    if (norm.empty()) throw_message("folder name required");
    std::error_code ec;
    fs::create_directories(folder_abs(norm), ec);
    if (ec) throw_io(ec);
    return norm;
}

void Vault::delete_folder(std::string_view folder) {
    refuse_nul_in_folder(folder);
    const std::string norm = normalize_folder(folder);
    if (norm.empty()) throw_message("folder required");
    const fs::path path = folder_abs(norm);
    std::error_code ec;
    if (!fs::is_directory(path, ec)) throw_message("folder not found: " + norm);
    if (!notes_in_folder(*this, norm).empty()) throw_message("folder is not empty (contains notes)");
    // The index may not know every note file (not indexed yet, or stale): the disk decides too.
    std::vector<std::string> on_disk;
    collect_note_ids(path, on_disk);
    if (!on_disk.empty()) throw_message("folder is not empty (contains notes)");
    fs::remove_all(path, ec);
    if (ec) throw_io(ec);
}

std::string Vault::rename_folder(std::string_view from, std::string_view to) {
    return rename_folder_with(*this, from, to, rename_in_one_step);
}

std::string rename_folder_with(Vault& vault, std::string_view from_text, std::string_view to_text,
                               const FolderMove& move) {
    refuse_nul_in_folder(from_text);
    refuse_nul_in_folder(to_text);
    const std::string from = normalize_folder(from_text);
    if (from.empty()) throw_message("source folder required");
    const std::string to = normalize_folder(to_text);
    if (to.empty()) throw_message("destination folder required");
    if (from == to) return to;
    if (folder_within(to, from)) throw_message("cannot move a folder into itself");

    const fs::path src = vault.folder_abs(from);
    const fs::path dst = vault.folder_abs(to);
    std::error_code ec;
    if (!fs::is_directory(src, ec)) throw_message("folder not found: " + from);
    if (exists_no_follow(dst)) throw_message("folder already exists: " + to);
    // A linked folder on the destination's way can lead back into the source, which the texts
    // alone do not show; moving there would carry notes into the folder being cleaned up.
    {
        std::error_code c1, c2;
        const fs::path real_src = fs::canonical(src, c1);
        const fs::path real_dst = fs::weakly_canonical(dst, c2);
        if (!c1 && !c2) {
            auto s_end = std::mismatch(real_src.begin(), real_src.end(), real_dst.begin(), real_dst.end()).first;
            if (s_end == real_src.end()) throw_message("cannot move a folder into itself");
        }
    }

    const std::vector<IndexedNote> kept = notes_in_folder(vault, from);

    fs::create_directories(dst.parent_path(), ec);
    if (ec) throw_io(ec);

    const std::error_code moved = move(src, dst);
    if (!moved) {
        // Each file now lies where its old index path leads with the source replaced. Only a file
        // that is not there is searched for by its id (a walk of the whole tree per note, and
        // the first file of that name it meets). The files themselves are not rewritten, so
        // their `updated` times stay.
        for (const auto& n : kept) {
            fs::path path = vault.folder_abs(carried_folder(n.folder, from, to)) / n.file_name;
            if (!fs::exists(path, ec)) path = vault.note_path(n.id);
            if (!fs::exists(path, ec)) continue;
            index::index_note(vault, Note::read(path));
        }
        return to;
    }

    // Note by note: each note is rewritten at its new place and re-indexed on its own.
    for (const auto& n : kept) {
        auto rel = index::path_for_id(vault.conn, n.id);
        if (!rel) continue;
        const std::string folder = folder_from_vault_rel_path(*rel);
        if (!folder_within(folder, from)) continue;
        vault.move_note(n.id, carried_folder(folder, from, to));
    }
    for (const auto& f : vault.list_folders()) {
        if (!folder_within(f, from)) continue;
        try {
            vault.create_folder(carried_folder(f, from, to));
        } catch (const QuilleryError&) {
            // An empty folder that cannot be recreated loses nothing.
        }
    }
    if (!exists_no_follow(src)) return to;
    // Only what was moved goes: the emptied folders, then the source when nothing is left in
    // it. Files the index does not place here (attachments, unindexed notes) stay where they are.
    prune_empty_folders(src);
    if (::rmdir(src.c_str()) != 0) {
        const int err = errno;
        if (err != ENOTEMPTY && err != EEXIST)
            throw_message("folder rename failed (" + os_error_text(moved.value()) +
                          "); cleanup also failed: " + os_error_text(err));
    }
    return to;
}

}  // namespace quillery_core
