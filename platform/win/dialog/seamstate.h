// What the test seam has queued for message boxes and file dialogs, and
// what it recorded. Window thread only.
#pragma once

#include <testing/ui_seam.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace pmwin {

struct FileAnswer {
    enum Kind { Path, Cancel, Show } kind = Cancel;
    std::string path;
};

struct SeamState {
    bool answering = false; // Reset() was called: never wait for a user
    std::deque<std::optional<ULONG>> boxAnswers; // nullopt: show the box
    std::vector<uiseam::MessageBoxRecord> boxes;
    std::deque<FileAnswer> fileAnswers;
    std::vector<uiseam::FileDialogRecord> fileDialogs;
};

SeamState& Seam();

} // namespace pmwin
