// Writing many note files as one batch: each is written under a temporary name beside its
// target without a flush, the batch is flushed at once (one flush per file system instead of one
// per file), and only then is each renamed into place, so no note is ever replaced by a file that
// is not on disk yet. The caller rebuilds the index afterwards.
#pragma once

#include <filesystem>
#include <vector>

#include "quillery_core/note.hpp"

namespace quillery_core {

// A note's new file, written beside its target under a batch temporary name (see
// batch_temp_file_name) and not flushed yet.
struct StagedFile {
    std::filesystem::path target;  // where it goes (a note that is a link: the file it names)
    std::filesystem::path tmp;
};

// Writes the note's text beside its path under a batch temporary name, without a flush. Message
// when the path is not set, Io when the file cannot be written (nothing is left behind then).
StagedFile stage_note_file(const Note& note);

// Called by a batch once all its temporary files are written, before any is flushed or renamed.
// A test hook: with ULVO_QUILLERY_KILL_AFTER_STAGING set in the environment the process kills
// itself here, as a kill at the worst moment would, leaving every temporary file behind.
void after_batch_staged();

// Flushes the file systems that hold `files` (one syncfs each); false when one of them could not
// be flushed that way (the caller then flushes file by file).
bool flush_file_systems(const std::vector<std::filesystem::path>& files);

// Flushes one file; returns 0 or the errno.
int flush_file(const std::filesystem::path& path);

// Writes every note's file at its path (a note that is a link is written where it points), as
// one batch. The notes are written as they are (the caller stamps `updated`). Throws the first
// failure: when staging or flushing fails nothing is written; when a rename fails, the notes
// before it are written and the others are not. No temporary file is left behind.
void write_note_files_batch(const std::vector<Note>& notes);

}  // namespace quillery_core
