// The program's file pickers: what they show and what they leave behind.
// The toolkit stays out of this header.
#pragma once

struct _GtkWidget;
struct _GtkWindow;

namespace telvo::ui {

// A picker dialog of the toolkit (GtkFileChooserDialog) with Cancel and
// `accept` as its buttons, for opening a file or, with `folder`, choosing a
// folder; it leaves no list of recently used files behind.
_GtkWidget* new_file_picker(const char* title, _GtkWindow* parent, bool folder, const char* accept);

// Makes the toolkit's pickers of this process keep no list of recently used
// files (GTK writes one into the user's data folder otherwise, even an empty
// one when the setting is off). Call before a picker opens; safe to call
// again. new_file_picker calls it.
void forget_recent_files();

// A filter "Recordings" for MP4 and AVI files whatever the letter case of
// their extension; returns a GtkFileFilter* the caller adds to a chooser.
void* recordings_filter();

}  // namespace telvo::ui
