// The program's file pickers: what they show and what they leave behind.
// The toolkit stays out of this header.
#pragma once

namespace telvo::ui {

// Makes the toolkit's pickers of this process keep no list of recently used
// files (GTK writes one into the user's data folder otherwise). Call before a
// picker opens; safe to call again.
void forget_recent_files();

// A filter "Recordings" for MP4 and AVI files whatever the letter case of
// their extension; returns a GtkFileFilter* the caller adds to a chooser.
void* recordings_filter();

}  // namespace telvo::ui
